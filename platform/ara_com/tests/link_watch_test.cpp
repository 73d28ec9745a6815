// A link's reader runs calls itself and leaves its socket to a watch while
// they run: what the peer sends meanwhile is still heard, calls one after
// another stay on the reader's thread, and the link's end is handled whatever
// the running call is doing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/remote/link.h"
#include "ara/com/remote/protocol.h"
#include "ara/com/remote/socket_watch.h"
#include "testing/eventually.h"

namespace {

using namespace std::chrono_literals;
namespace remote = ara::com::remote;
using ara::com::internal::Reply;
using ara::com::internal::ReplyHandler;

// What a call does, given as its first argument byte.
enum class Act : std::uint8_t { kAnswer, kWaitThenAnswer, kAnswerThenWait };

// Runs each call on the link's reader when the link lets it, on a thread of
// its own otherwise; waiting calls wait for the gate (at most five seconds,
// so that a failing test still ends).
class Owner : public remote::LinkOwner {
 public:
  ~Owner() override {
    Open();
    for (auto& thread : spare_) thread.join();
  }

  void OnCall(remote::Link& link, remote::CallMessage call, ReplyHandler done) override {
    const auto act = static_cast<Act>(call.args.at(0));
    ++started;
    std::function<void()> task = [this, act, done = std::move(done)] {
      {
        std::lock_guard lock(mu_);
        runners_.insert(std::this_thread::get_id());
      }
      if (act == Act::kWaitThenAnswer) Wait();
      done(Reply{});
      if (act == Act::kAnswerThenWait) Wait();
      ++finished;
    };
    if (!link.RunHere(task)) {
      std::lock_guard lock(mu_);
      spare_.emplace_back(std::move(task));
    }
  }
  void OnClosed(remote::Link&) override { closed = true; }

  void Open() {
    if (!opened_.exchange(true)) opener_.set_value();
  }
  std::size_t Runners() {
    std::lock_guard lock(mu_);
    return runners_.size();
  }

  std::atomic<int> started{0};
  std::atomic<int> waiting{0};
  std::atomic<int> finished{0};
  std::atomic<bool> closed{false};

 private:
  void Wait() {
    ++waiting;
    gate_.wait_for(10s);
  }

  std::promise<void> opener_;
  std::shared_future<void> gate_ = opener_.get_future().share();
  std::atomic<bool> opened_{false};
  std::mutex mu_;
  std::set<std::thread::id> runners_;  // guarded by mu_
  std::vector<std::thread> spare_;     // guarded by mu_
};

// A runtime's side of a link with a watch, and the raw peer at its other end.
class Harness {
 public:
  Harness() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    peer = fds[1];
    link = std::make_shared<remote::Link>(fds[0], owner, 0ms, remote::Link::kMaxCallsInFlight,
                                          remote::Link::Reading::kAlways, watch);
    link->Start();
  }
  ~Harness() {
    // Running calls use the owner: they end before it goes.
    owner.Open();
    edge_testing::eventually([&] { return owner.finished == owner.started; }, 5s);
    // The watch first, as a server stops it: a notice under way holds the
    // link, and a link that went last on the watch's thread would end the
    // owner's watch there and join that thread with itself.
    watch->Stop();
    link->Stop();
    link.reset();
    ::close(peer);
  }

  static remote::Bytes Frame(std::uint32_t id, Act act) {
    const remote::Bytes body =
        remote::Encode(remote::CallMessage{id, {"svc", "inst"}, 1, {static_cast<std::uint8_t>(act)}});
    const auto size = static_cast<std::uint32_t>(body.size());
    remote::Bytes frame{static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                        static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
  }
  // Sends frames in one write, so that the link reads them at once.
  void Send(const remote::Bytes& frames) const {
    ASSERT_EQ(::send(peer, frames.data(), frames.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frames.size()));
  }
  void Send(std::uint32_t id, Act act) const { Send(Frame(id, act)); }
  // The id of the next reply; 0 when none comes within five seconds.
  std::uint32_t NextReply() const {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) return 0;
    auto body = remote::ReadFrame(peer);
    return body ? remote::DecodeReply(*body).id : 0;
  }

  std::shared_ptr<remote::SocketWatch> watch = std::make_shared<remote::SocketWatch>();
  Owner owner;
  int peer = -1;
  std::shared_ptr<remote::Link> link;
};

// The peer waits for each answer before it calls again: nothing comes while
// a call runs, so the reader runs every call and no other thread takes part.
TEST(LinkWatch, CallsOneAfterAnotherStayOnTheReader) {
  Harness h;
  for (std::uint32_t id = 1; id <= 20; ++id) {
    h.Send(id, Act::kAnswer);
    ASSERT_EQ(h.NextReply(), id);
  }
  EXPECT_EQ(h.owner.Runners(), 1u);
}

// While a call waits in its handler, the peer's next call is read and
// answered, and its hanging up ends the link, whether it comes later or was
// read ahead with the waiting call.
TEST(LinkWatch, WhileACallWaitsThePeerIsStillHeard) {
  struct Case {
    const char* name;
    bool together;  // the next call comes in one write with the waiting one
    bool hangUp;
  };
  const std::vector<Case> cases = {
      {"next call later", false, false},
      {"next call in the same write", true, false},
      {"hang-up", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    if (c.together) {
      remote::Bytes frames = Harness::Frame(1, Act::kWaitThenAnswer);
      const remote::Bytes next = Harness::Frame(2, Act::kAnswer);
      frames.insert(frames.end(), next.begin(), next.end());
      h.Send(frames);
    } else {
      h.Send(1, Act::kWaitThenAnswer);
    }
    ASSERT_TRUE(edge_testing::eventually([&] { return h.owner.waiting == 1; }, 5s));
    if (c.hangUp) {
      ::shutdown(h.peer, SHUT_WR);
      EXPECT_TRUE(edge_testing::eventually([&] { return h.owner.closed.load(); }, 5s)) << "the end went unnoticed";
      continue;
    }
    if (!c.together) h.Send(2, Act::kAnswer);
    EXPECT_EQ(h.NextReply(), 2u) << "the next call waited for the waiting one";
    h.owner.Open();
    EXPECT_EQ(h.NextReply(), 1u);
  }
}

// A call has answered and is still on its way back when the link is
// closed: the end is handled at once, not when the call returns.
TEST(LinkWatch, TheEndIsHandledWhileAnAnsweredCallIsStillRunning) {
  Harness h;
  h.Send(1, Act::kAnswerThenWait);
  ASSERT_EQ(h.NextReply(), 1u);
  ASSERT_TRUE(edge_testing::eventually([&] { return h.owner.waiting == 1; }, 5s));
  h.link->Close();
  EXPECT_TRUE(edge_testing::eventually([&] { return h.owner.closed.load(); }, 3s));
}

}  // namespace
