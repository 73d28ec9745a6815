// One connection between the runtime and a client in another process: reads
// frames on a thread of its own, matches replies to the calls it sent, and
// hands everything else to its owner.
//
// Reading can move between the link's threads: a reader that gets a call it
// may run itself hands reading to the link's idle thread and runs the call,
// so that no other thread has to be woken before the call starts; the link
// is still read while the call runs, however long it takes. With a socket
// watch, the idle thread is woken only when a frame comes while the call
// runs; otherwise the reader takes reading back once its call is done. On a
// client's side, a caller with the only call in flight reads its reply
// itself.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ara/com/remote/frame_reader.h"
#include "ara/com/remote/protocol.h"
#include "ara/com/remote/socket_watch.h"

namespace ara::com::remote {

class Link;

// What the owner of a link does with incoming messages; called on the thread
// that reads the link at the time.
class LinkOwner {
 public:
  virtual ~LinkOwner() = default;
  // An incoming call; done sends the reply. Dropping done unanswered sends a
  // broken promise.
  virtual void OnCall(Link& link, CallMessage call, internal::ReplyHandler done) = 0;
  // Offers come from clients only; returning false ends the link.
  virtual bool OnOffer(Link&, const OfferMessage&, internal::ReplyHandler) { return false; }
  virtual bool OnStopOffer(Link&, const StopOfferMessage&) { return false; }
  virtual bool OnPublish(Link&, PublishMessage) { return false; }
  // The link ended; the owner releases what the peer held.
  virtual void OnClosed(Link&) {}
};

class Link : public std::enable_shared_from_this<Link>, private Readable {
 public:
  // Calls of the peer that may wait for their replies at once; with as many
  // open the link stops reading until one is answered, so that one greedy
  // peer cannot fill the runtime's queues. Never while a call of ours waits
  // for its reply on this link.
  static constexpr std::size_t kMaxCallsInFlight = 32;

  // Threads of a link at most: one reads while the others run calls that
  // they read.
  static constexpr std::size_t kThreads = 2;

  // When the link's thread reads: always (the runtime's side, whose peer may
  // call at any time), or only while a reply is awaited or the peer may call
  // (a client's side), so that a caller can wait for its reply on the socket
  // itself.
  enum class Reading : std::uint8_t { kAlways, kWhenAwaited };

  // Takes over the connected socket. A frame that cannot be sent within
  // sendTimeout (a peer that stopped reading) ends the link, so that no
  // thread waits on a stuck peer for longer; zero waits without limit.
  // With a watch, a reader that runs a call itself leaves the socket to it
  // while the call runs. Made through std::make_shared: its threads keep it
  // alive.
  Link(int fd, LinkOwner& owner, std::chrono::milliseconds sendTimeout = std::chrono::milliseconds(0),
       std::size_t maxCallsInFlight = kMaxCallsInFlight, Reading reading = Reading::kAlways,
       std::shared_ptr<SocketWatch> watch = nullptr);
  // Closes the socket and joins the threads.
  ~Link() override;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void Start();

  // Only from LinkOwner::OnCall: takes the call's task to run it on this
  // thread once OnCall has returned, after handing reading to an idle thread
  // of the link (started if there is none yet; with a watch, woken only when
  // a frame comes before the call is done). False, with the task left as it
  // was, when every thread of the link is busy or the link is closed.
  bool RunHere(std::function<void()>& task);

  // Calls the peer; done gets its reply, or ServiceNotAvailable when the link
  // ends first.
  void Call(const internal::ServiceKey& key, std::uint16_t method, Bytes args, internal::ReplyHandler done);
  // Calls the peer like Call. When nobody reads and nothing else is awaited,
  // this thread reads the socket itself until the reply has come (done has
  // then run here) or the wait is over; the link's thread reads after that.
  void CallAndWait(const internal::ServiceKey& key, std::uint16_t method, Bytes args, internal::ReplyHandler done,
                   std::chrono::milliseconds wait);
  // From now on the link's thread reads at all times: the peer may call.
  void ReadAlways();
  // Reserves the id of a request whose reply done awaits; 0 when the link is
  // down (done has then been told so).
  std::uint32_t Expect(internal::ReplyHandler done);
  // Sends a body as one frame; false when the link is down or the frame
  // could not be sent (the link is then ended).
  bool Send(const Bytes& body);
  // Ends the link: the reader stops, pending calls fail. Never waits.
  void Close();
  // Closes and waits for the threads that read or idle; the reader calls the
  // owner for the last time as it ends. A thread running a call is not
  // waited for: it keeps the link alive until the call returns, and calls
  // the owner no more. An owner calls Stop before it goes.
  void Stop();
  bool Closed() const { return closed_.load(); }
  // Whether the peer has closed its end, also seen while nobody reads.
  bool PeerGone() const;
  // Whether the peer has sent any frame yet.
  bool Heard() const { return heard_.load(); }
  // Before the reply to one of the peer's calls is sent: when the thread
  // that runs the call answers it while the watch has the socket, it takes
  // reading back first, since the peer may call again as soon as it has the
  // answer and the watch would wake the idle thread for that call.
  void HoldReading();
  // The reply to one of the peer's calls has been sent.
  void CallAnswered();

 private:
  enum class State : std::uint8_t { kIdle, kReading, kRunning, kDone };
  // Who reads: the slot of a thread, or nobody yet (the next idle thread
  // takes it), or nobody any more.
  static constexpr int kNobody = -1;
  static constexpr int kEnded = -2;
  // A caller that waits for its reply (CallAndWait).
  static constexpr int kCaller = -3;
  enum class Turn : std::uint8_t { kEnded, kTookCall, kNotNeeded };

  // One thread of the link: waits until reading is its turn, reads, runs the
  // call it took, and so on until the link ends.
  void Serve(std::size_t slot);
  // Reads and dispatches frames until this thread takes a call to run, no
  // reading is needed, or the link ends (the owner told).
  Turn Read(std::size_t slot);
  // Reads as a caller until the reply to call id has come or the wait is
  // over (true), or the link ends (false, the owner told).
  bool ReadForReply(std::uint32_t id, std::chrono::milliseconds wait);
  // Reads and dispatches the next frame; false when the link is to end.
  bool ReadOne();
  // Whether the reply to call id is still awaited.
  bool Awaiting(std::uint32_t id);
  // Whether the link's thread is to read: some reply is awaited, the peer
  // may call, or the link's end is to be handled.
  bool ReadingNeeded() const;
  // Wakes an idle thread of the link to read when nobody does; roleMu_ held.
  void WakeIdleLocked();
  void End();
  // Starts the thread of a slot; false when it cannot be started.
  bool StartThread(std::size_t slot);
  bool Dispatch(const Bytes& body);
  void FailPending();
  // Waits while the peer has as many calls in flight as allowed and no call
  // of ours awaits a reply here; false once the link is closed.
  bool WaitForRoom();
  void WakeReader();
  // A frame has come while reading was left to the watch.
  void OnReadable() override;

  int fd_;
  LinkOwner& owner_;
  std::atomic<bool> closed_{false};
  std::mutex writeMu_;
  std::mutex pendingMu_;
  std::uint32_t nextCall_ = 1;
  std::map<std::uint32_t, internal::ReplyHandler> pending_;  // guarded by pendingMu_
  // Mirrors pending_.size() for the reader's wait, which does not take pendingMu_.
  std::atomic<std::size_t> awaited_{0};
  const std::size_t maxCallsInFlight_;
  std::atomic<bool> heard_{false};
  std::atomic<bool> readAlways_;
  // Lock order: pendingMu_ before flowMu_.
  std::mutex flowMu_;
  std::condition_variable flowCv_;
  std::size_t callsInFlight_ = 0;  // guarded by flowMu_
  // Lock order: pendingMu_ before roleMu_.
  std::mutex roleMu_;
  std::condition_variable roleCv_;
  int reader_ = kNobody;                       // guarded by roleMu_
  // Nobody reads while a call runs: the watch wakes an idle thread when a
  // frame comes, or the thread running the call reads again once done.
  bool watched_ = false;                       // guarded by roleMu_
  std::array<std::thread, kThreads> threads_;  // guarded by roleMu_
  std::array<State, kThreads> states_{};       // guarded by roleMu_
  // The call each thread took to run; only its own thread touches it.
  std::array<std::function<void()>, kThreads> taken_;
  // Used by the reading thread only.
  FrameReader frames_;
  const std::shared_ptr<SocketWatch> watch_;
  // The watch has taken the socket; set before the threads start.
  bool watching_ = false;
};

}  // namespace ara::com::remote
