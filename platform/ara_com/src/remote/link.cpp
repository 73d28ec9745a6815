#include "ara/com/remote/link.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ara::com::remote {

namespace {

// Sends the reply of one incoming call exactly once: with the outcome the
// callee gives, or as a broken promise when the callee drops it.
class ReplyOnce {
 public:
  // A reply to a call counts against the peer's calls in flight until sent.
  ReplyOnce(std::weak_ptr<Link> link, std::uint32_t id, bool toCall)
      : link_(std::move(link)), id_(id), toCall_(toCall) {}
  ~ReplyOnce() {
    Send(internal::Reply{{}, std::make_exception_ptr(std::future_error(std::future_errc::broken_promise))});
  }
  void Send(internal::Reply reply) {
    if (sent_.exchange(true)) return;
    if (auto link = link_.lock()) {
      if (toCall_) link->HoldReading();
      link->Send(Encode(ReplyMessage{id_, std::move(reply)}));
      if (toCall_) link->CallAnswered();
    }
  }

 private:
  std::weak_ptr<Link> link_;
  std::uint32_t id_;
  bool toCall_;
  std::atomic<bool> sent_{false};
};

internal::ReplyHandler ReplyTo(const std::shared_ptr<Link>& link, std::uint32_t id, bool toCall) {
  auto once = std::make_shared<ReplyOnce>(link, id, toCall);
  return [once](internal::Reply reply) { once->Send(std::move(reply)); };
}

}  // namespace

Link::Link(int fd, LinkOwner& owner, std::chrono::milliseconds sendTimeout, std::size_t maxCallsInFlight,
           Reading reading, std::shared_ptr<SocketWatch> watch)
    : fd_(fd),
      owner_(owner),
      maxCallsInFlight_(maxCallsInFlight),
      readAlways_(reading == Reading::kAlways),
      frames_(fd),
      watch_(std::move(watch)) {
  if (sendTimeout.count() > 0) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(sendTimeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((sendTimeout.count() % 1000) * 1000);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
}

Link::~Link() {
  Stop();
  // What Stop left are threads that ran calls; they hold the link, so the
  // last of them is the one running this.
  for (auto& thread : threads_) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  if (watching_) watch_->Remove(fd_);
  ::close(fd_);
}

void Link::Stop() {
  Close();
  std::vector<std::thread> joined;
  {
    std::lock_guard lock(roleMu_);
    for (std::size_t slot = 0; slot < kThreads; ++slot) {
      auto& thread = threads_[slot];
      if (thread.joinable() && states_[slot] != State::kRunning &&
          thread.get_id() != std::this_thread::get_id()) {
        joined.push_back(std::move(thread));
      }
    }
  }
  for (auto& thread : joined) thread.join();
}

void Link::Start() {
  std::lock_guard lock(roleMu_);
  if (watch_) {
    // The watch holds the link weakly: a notice never keeps it alive.
    std::shared_ptr<Readable> self(shared_from_this(), static_cast<Readable*>(this));
    watching_ = watch_->Add(fd_, self);
  }
  if (!StartThread(0)) throw std::runtime_error("Link - cannot start a thread");
}

bool Link::StartThread(std::size_t slot) {
  try {
    threads_[slot] = std::thread([self = shared_from_this(), slot] {
      // Named so that a process's threads can be told apart when measured.
      ::pthread_setname_np(::pthread_self(), "ara_com_link");
      self->Serve(slot);
    });
  } catch (const std::system_error&) {
    return false;
  }
  states_[slot] = State::kIdle;
  return true;
}

std::uint32_t Link::Expect(internal::ReplyHandler done) {
  {
    std::lock_guard lock(pendingMu_);
    if (!closed_.load()) {
      std::uint32_t id = nextCall_++;
      if (nextCall_ == 0) nextCall_ = 1;
      pending_[id] = std::move(done);
      awaited_ = pending_.size();
      WakeReader();  // a paused reader must read the reply to this call
      std::lock_guard role(roleMu_);
      WakeIdleLocked();  // and so must an idle one when nobody reads
      return id;
    }
  }
  done(internal::Reply{{}, std::make_exception_ptr(ServiceNotAvailable("the connection is closed"))});
  return 0;
}

void Link::Call(const internal::ServiceKey& key, std::uint16_t method, Bytes args, internal::ReplyHandler done) {
  std::uint32_t id = Expect(std::move(done));
  if (id == 0) return;
  if (!Send(Encode(CallMessage{id, key, method, std::move(args)}))) FailPending();
}

void Link::CallAndWait(const internal::ServiceKey& key, std::uint16_t method, Bytes args,
                       internal::ReplyHandler done, std::chrono::milliseconds wait) {
  bool reading = false;
  {
    std::lock_guard lock(roleMu_);
    if (reader_ == kNobody && !ReadingNeeded()) {
      reader_ = kCaller;
      reading = true;
    }
  }
  if (!reading) {
    Call(key, method, std::move(args), std::move(done));
    return;
  }
  // This thread reads now: it answers for the link's end should it come.
  const std::uint32_t id = Expect(std::move(done));
  bool ended = id == 0 || !Send(Encode(CallMessage{id, key, method, std::move(args)}));
  if (ended) {
    End();
  } else {
    ended = !ReadForReply(id, wait);
  }
  std::lock_guard lock(roleMu_);
  reader_ = ended ? kEnded : kNobody;
  if (ended || ReadingNeeded()) roleCv_.notify_all();
}

void Link::ReadAlways() {
  readAlways_ = true;
  std::lock_guard lock(roleMu_);
  WakeIdleLocked();
}

bool Link::PeerGone() const {
  pollfd p{fd_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool Link::ReadingNeeded() const { return readAlways_.load() || awaited_.load() > 0 || closed_.load(); }

void Link::WakeIdleLocked() {
  if (reader_ == kNobody && ReadingNeeded()) roleCv_.notify_all();
}

bool Link::Awaiting(std::uint32_t id) {
  std::lock_guard lock(pendingMu_);
  return pending_.count(id) != 0;
}

bool Link::ReadForReply(std::uint32_t id, std::chrono::milliseconds wait) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!closed_.load()) {
    if (!Awaiting(id)) return true;
    if (!frames_.Buffered()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return true;
      if (ready < 0) break;
    }
    if (!ReadOne()) break;
  }
  End();
  return false;
}

bool Link::ReadOne() {
  auto body = frames_.Next();
  if (!body) return false;
  heard_ = true;
  try {
    return Dispatch(*body);
  } catch (const internal::DecodeError&) {
    return false;
  }
}

bool Link::Send(const Bytes& body) {
  if (closed_.load()) return false;
  std::lock_guard lock(writeMu_);
  if (WriteFrame(fd_, body)) return true;
  // A frame sent in part leaves the stream unusable.
  Close();
  return false;
}

void Link::Close() {
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  WakeReader();
  {
    // An idle thread handles the end, also when the thread running a call
    // has taken reading back; the watch is not waited for.
    std::lock_guard lock(roleMu_);
    watched_ = false;
    if (reader_ >= 0 && states_[static_cast<std::size_t>(reader_)] == State::kRunning) reader_ = kNobody;
  }
  roleCv_.notify_all();
}

void Link::WakeReader() {
  { std::lock_guard lock(flowMu_); }
  flowCv_.notify_all();
}

void Link::CallAnswered() {
  {
    std::lock_guard lock(flowMu_);
    if (callsInFlight_ > 0) --callsInFlight_;
  }
  flowCv_.notify_all();
}

bool Link::WaitForRoom() {
  std::unique_lock lock(flowMu_);
  flowCv_.wait(lock, [this] { return closed_.load() || callsInFlight_ < maxCallsInFlight_ || awaited_.load() > 0; });
  return !closed_.load();
}

void Link::FailPending() {
  std::map<std::uint32_t, internal::ReplyHandler> pending;
  {
    std::lock_guard lock(pendingMu_);
    pending.swap(pending_);
    awaited_ = 0;
  }
  for (auto& [_, done] : pending) {
    done(internal::Reply{{}, std::make_exception_ptr(ServiceNotAvailable("the connection was closed"))});
  }
}

bool Link::RunHere(std::function<void()>& task) {
  std::lock_guard lock(roleMu_);
  if (closed_.load() || reader_ < 0) return false;
  const auto slot = static_cast<std::size_t>(reader_);
  bool handed = false;
  for (std::size_t other = 0; other < kThreads && !handed; ++other) {
    if (other == slot) continue;
    handed = threads_[other].joinable() ? states_[other] == State::kIdle : StartThread(other);
  }
  if (!handed) return false;
  taken_[slot] = std::move(task);
  states_[slot] = State::kRunning;
  reader_ = kNobody;
  // Most calls are done before the peer sends again: the idle thread is
  // woken only when a frame comes first. Frames read ahead into the buffer
  // are not seen by the watch, so then it is woken at once.
  watched_ = watching_ && !frames_.Buffered() && watch_->Arm(fd_);
  if (!watched_) roleCv_.notify_all();
  return true;
}

void Link::HoldReading() {
  {
    std::lock_guard lock(roleMu_);
    if (!watched_ || reader_ != kNobody) return;
    const auto self = std::this_thread::get_id();
    std::size_t slot = 0;
    while (slot < kThreads && !(states_[slot] == State::kRunning && threads_[slot].get_id() == self)) ++slot;
    if (slot == kThreads) return;
    // The call's handler is done; only its reply and the thread's way back
    // are left before this thread reads again.
    watched_ = false;
    reader_ = static_cast<int>(slot);
  }
  watch_->Disarm(fd_);
}

void Link::OnReadable() {
  std::lock_guard lock(roleMu_);
  if (!watched_) return;
  watched_ = false;
  WakeIdleLocked();
}

void Link::Serve(std::size_t slot) {
  std::unique_lock lock(roleMu_);
  // This thread took reading back from the watch after its call.
  bool resumed = false;
  // It has yet to take the socket from the watch.
  bool disarm = false;
  for (;;) {
    if (!resumed) {
      roleCv_.wait(lock,
                   [this] { return reader_ == kEnded || (reader_ == kNobody && !watched_ && ReadingNeeded()); });
      if (reader_ == kEnded) break;
      reader_ = static_cast<int>(slot);
      states_[slot] = State::kReading;
    }
    lock.unlock();
    if (disarm) watch_->Disarm(fd_);
    resumed = false;
    disarm = false;
    const Turn turn = Read(slot);
    if (turn == Turn::kEnded) {
      lock.lock();
      reader_ = kEnded;
      roleCv_.notify_all();
      break;
    }
    if (turn == Turn::kNotNeeded) {
      lock.lock();
      reader_ = kNobody;
      states_[slot] = State::kIdle;
      continue;
    }
    // A call's failure is its reply's business; the thread goes on.
    try {
      taken_[slot]();
    } catch (...) {
    }
    taken_[slot] = nullptr;
    lock.lock();
    if (closed_.load()) {
      // Reading it took back as it answered goes to the idle thread, which
      // handles the end.
      if (reader_ == static_cast<int>(slot)) {
        reader_ = kNobody;
        roleCv_.notify_all();
      }
      break;
    }
    const bool held = reader_ == static_cast<int>(slot);
    if (held || (reader_ == kNobody && watched_)) {
      // Nothing came while the call ran: this thread reads on, and the
      // idle one was never woken.
      disarm = !held;
      watched_ = false;
      reader_ = static_cast<int>(slot);
      states_[slot] = State::kReading;
      resumed = true;
      continue;
    }
    states_[slot] = State::kIdle;
  }
  states_[slot] = State::kDone;
}

Link::Turn Link::Read(std::size_t slot) {
  // Once nothing needs reading, the socket is left to the next caller.
  while (WaitForRoom()) {
    if (!ReadingNeeded() && !frames_.Buffered()) return Turn::kNotNeeded;
    const bool keep = ReadOne();
    // Reading has been handed on: this thread runs the call it took.
    if (taken_[slot]) return Turn::kTookCall;
    if (!keep) break;
  }
  End();
  return Turn::kEnded;
}

void Link::End() {
  {
    std::lock_guard lock(pendingMu_);
    Close();
  }
  FailPending();
  owner_.OnClosed(*this);
}

bool Link::Dispatch(const Bytes& body) {
  switch (TypeOf(body)) {
    case MessageType::kCall: {
      CallMessage call = DecodeCall(body);
      std::uint32_t id = call.id;
      {
        std::lock_guard lock(flowMu_);
        ++callsInFlight_;
      }
      owner_.OnCall(*this, std::move(call), ReplyTo(shared_from_this(), id, true));
      return true;
    }
    case MessageType::kReply: {
      ReplyMessage reply = DecodeReply(body);
      internal::ReplyHandler done;
      {
        std::lock_guard lock(pendingMu_);
        auto it = pending_.find(reply.id);
        // A reply to no call of ours is a confused peer.
        if (it == pending_.end()) return false;
        done = std::move(it->second);
        pending_.erase(it);
        awaited_ = pending_.size();
      }
      done(std::move(reply.reply));
      return true;
    }
    case MessageType::kOffer: {
      OfferMessage offer = DecodeOffer(body);
      return owner_.OnOffer(*this, offer, ReplyTo(shared_from_this(), offer.id, false));
    }
    case MessageType::kStopOffer:
      return owner_.OnStopOffer(*this, DecodeStopOffer(body));
    case MessageType::kPublish:
      return owner_.OnPublish(*this, DecodePublish(body));
  }
  return false;
}

}  // namespace ara::com::remote
