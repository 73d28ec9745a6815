// One connection between the runtime and a client in another process: reads
// frames on its own thread, matches replies to the calls it sent, and hands
// everything else to its owner.
#pragma once

#include <atomic>
#include <chrono>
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
  // Takes over the connected socket. A frame that cannot be sent within
  // sendTimeout (a peer that stopped reading) ends the link, so that no
  // thread waits on a stuck peer for longer; zero waits without limit.
  Link(int fd, LinkOwner& owner, std::chrono::milliseconds sendTimeout = std::chrono::milliseconds(0));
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
  bool Closed() const { return closed_.load(); }

 private:
  void Read();
  bool Dispatch(const Bytes& body);
  void FailPending();

  int fd_;
  LinkOwner& owner_;
  std::atomic<bool> closed_{false};
  std::mutex writeMu_;
  std::mutex pendingMu_;
  std::uint32_t nextCall_ = 1;
  std::map<std::uint32_t, internal::ReplyHandler> pending_;
  std::thread reader_;
};

}  // namespace ara::com::remote
