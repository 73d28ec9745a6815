// The in-process runtime: the registry of offered instances, service
// discovery, field subscriptions and the worker threads that run skeleton
// methods and the handlers of proxies.
//
// Withdrawing an offer, unsubscribing and stopping a search take effect at
// once for everything not yet started and never wait for handlers that are
// running: those calls are made while their callers hold locks that the
// running handlers may be waiting for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ara/com/internal/executor.h"
#include "ara/com/internal/service_host.h"

namespace ara::com::remote {
class Server;
}

namespace ara::com::internal {

// The environment variable naming the unix socket on which the runtime
// serves other processes.
inline constexpr const char* kSocketVariable = "ARA_COM_SOCKET";

// Receives the events of one field subscription. Called with the runtime's
// lock held: implementations only queue work and never call back into the
// runtime.
class SubscriptionSink {
 public:
  virtual ~SubscriptionSink() = default;
  virtual void OnState(SubscriptionState state) = 0;
  virtual void OnValue(const Bytes& value) = 0;
};

class Runtime final : public ServiceHost {
 public:
  // Enough workers that calls blocking for a second each do not starve the
  // handlers of proxies.
  static constexpr std::size_t kWorkerThreads = 16;

  // The process's runtime, created on first use. When the environment
  // variable ARA_COM_SOCKET names a path, it also serves other processes on
  // that unix socket.
  static Runtime& Get();

  Runtime();
  ~Runtime() override;

  std::uint64_t Offer(ServiceKey key, CallSink sink, MethodCallProcessingMode mode) override;
  void StopOffer(std::uint64_t offer) override;
  void Publish(std::uint64_t offer, std::uint16_t field, Bytes value) override;
  void Call(const ServiceKey& key, std::uint16_t method, Bytes args, ReplyHandler done) override;

  // Takes the task of a call to run it on the calling thread, or declines it
  // (false, the task left as it was).
  using CallTaker = std::function<bool(std::function<void()>& task)>;
  // As Call, but a call to an instance whose calls run in parallel is first
  // offered to take: a caller that would only wake a worker to run it can
  // run it itself.
  void Call(const ServiceKey& key, std::uint16_t method, Bytes args, ReplyHandler done, const CallTaker& take);

  bool IsOffered(const ServiceKey& key) const;

  // Starts a search for instances of a service (instance Any: every one).
  // The handler gets the list of matching instances now and after every
  // change, one call after the other on the workers.
  using FindHandler = std::function<void(std::vector<InstanceIdentifier>)>;
  std::uint64_t StartFind(std::string service, InstanceIdentifier instance, FindHandler handler);
  void StopFind(std::uint64_t search);

  // Subscribes a sink to a field of an instance, offered now or later.
  std::uint64_t Subscribe(ServiceKey key, std::uint16_t field, std::shared_ptr<SubscriptionSink> sink);
  void Unsubscribe(std::uint64_t subscription);

  void Post(std::function<void()> task) { pool_.Post(std::move(task)); }
  std::shared_ptr<Strand> MakeStrand() { return std::make_shared<Strand>(pool_); }

 private:
  struct OfferEntry;
  struct Search;
  struct Subscription;

  // Queues the current list of a search's matching instances to its handler.
  void ReportLocked(const std::shared_ptr<Search>& search);
  void NotifySearchesLocked(const std::string& service);
  std::vector<InstanceIdentifier> InstancesLocked(const std::string& service, const InstanceIdentifier& match) const;

  mutable std::mutex mu_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::shared_ptr<OfferEntry>> offers_;
  std::map<ServiceKey, std::uint64_t> offerByKey_;
  std::map<std::uint64_t, std::shared_ptr<Search>> searches_;
  std::map<std::uint64_t, Subscription> subscriptions_;
  WorkerPool pool_;
  // Declared last: it calls into everything above and goes first.
  std::unique_ptr<remote::Server> server_;
};

}  // namespace ara::com::internal
