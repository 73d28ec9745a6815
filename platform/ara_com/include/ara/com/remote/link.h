// One connection between the runtime and a client in another process: reads
// frames on its own thread, matches replies to the calls it sent, and hands
// everything else to its owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ara/com/remote/protocol.h"

namespace ara::com::remote {

class Link;

// What the owner of a link does with incoming messages; called on the link's
// reader thread.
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

class Link : public std::enable_shared_from_this<Link> {
 public:
  // Calls of the peer that may wait for their replies at once; with as many
  // open the link stops reading until one is answered, so that one greedy
  // peer cannot fill the runtime's queues. Never while a call of ours waits
  // for its reply on this link.
  static constexpr std::size_t kMaxCallsInFlight = 32;

  // Takes over the connected socket. A frame that cannot be sent within
  // sendTimeout (a peer that stopped reading) ends the link, so that no
  // thread waits on a stuck peer for longer; zero waits without limit.
  Link(int fd, LinkOwner& owner, std::chrono::milliseconds sendTimeout = std::chrono::milliseconds(0),
       std::size_t maxCallsInFlight = kMaxCallsInFlight);
  // Closes the socket and joins the reader.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  void Start();

  // Calls the peer; done gets its reply, or ServiceNotAvailable when the link
  // ends first.
  void Call(const internal::ServiceKey& key, std::uint16_t method, Bytes args, internal::ReplyHandler done);
  // Reserves the id of a request whose reply done awaits; 0 when the link is
  // down (done has then been told so).
  std::uint32_t Expect(internal::ReplyHandler done);
  // Sends a body as one frame; false when the link is down or the frame
  // could not be sent (the link is then ended).
  bool Send(const Bytes& body);
  // Ends the link: the reader stops, pending calls fail. Never waits.
  void Close();
  // Closes and waits for the reader, which calls the owner for the last time
  // as it ends: an owner calls it before it goes, since a reply being sent
  // may keep the link itself alive a little longer.
  void Stop();
  bool Closed() const { return closed_.load(); }
  // Whether the peer has sent any frame yet.
  bool Heard() const { return heard_.load(); }
  // The reply to one of the peer's calls has been sent.
  void CallAnswered();

 private:
  void Read();
  bool Dispatch(const Bytes& body);
  void FailPending();
  // Waits while the peer has as many calls in flight as allowed and no call
  // of ours awaits a reply here; false once the link is closed.
  bool WaitForRoom();
  void WakeReader();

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
  // Lock order: pendingMu_ before flowMu_.
  std::mutex flowMu_;
  std::condition_variable flowCv_;
  std::size_t callsInFlight_ = 0;  // guarded by flowMu_
  std::thread reader_;
};

}  // namespace ara::com::remote
