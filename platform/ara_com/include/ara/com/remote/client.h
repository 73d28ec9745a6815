// A host in another process than the runtime: connects to the runtime's
// socket, calls the instances offered there and offers instances of its own
// that the runtime's users can find and call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ara/com/internal/service_host.h"
#include "ara/com/remote/link.h"

namespace ara::com::remote {

class Client final : public internal::ServiceHost, private LinkOwner {
 public:
  // Connects; throws std::runtime_error when nobody listens at path.
  explicit Client(const std::string& path, std::chrono::milliseconds offerTimeout = std::chrono::seconds(5));
  ~Client() override;

  // Calls into the instances offered here run on the connection's reader
  // thread: their sinks must answer or hand the answer on without blocking.
  std::uint64_t Offer(internal::ServiceKey key, internal::CallSink sink, MethodCallProcessingMode mode) override;
  void StopOffer(std::uint64_t offer) override;
  void Publish(std::uint64_t offer, std::uint16_t field, internal::Bytes value) override;
  // With no other call in flight, the calling thread itself waits for the
  // reply on the socket for up to kOwnWait, so that no other thread has to
  // be woken to hand it over; the reply has then been handled when Call
  // returns. A longer call is finished by the connection's thread.
  void Call(const internal::ServiceKey& key, std::uint16_t method, internal::Bytes args,
            internal::ReplyHandler done) override;
  static constexpr std::chrono::milliseconds kOwnWait{50};

  // False once the runtime's side has gone away.
  bool Connected() const { return !link_->Closed() && !link_->PeerGone(); }

 private:
  void OnCall(Link& link, CallMessage call, internal::ReplyHandler done) override;

  std::chrono::milliseconds offerTimeout_;
  std::mutex mu_;
  std::map<std::uint64_t, std::pair<internal::ServiceKey, internal::CallSink>> offers_;
  std::shared_ptr<Link> link_;
};

}  // namespace ara::com::remote
