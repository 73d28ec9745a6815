#include "ara/com/proxy.h"

#include <deque>
#include <mutex>

#include "ara/com/internal/runtime.h"

namespace ara::com::internal::proxy {

FindServiceHandle StartFindService(std::string_view service, FindServiceHandler<HandleType> handler,
                                   InstanceIdentifier instance) {
  auto shared = std::make_shared<FindServiceHandler<HandleType>>(std::move(handler));
  std::string name(service);
  // The first handler call may run before StartFind has returned the id that
  // the handler is given; it waits for the id that briefly.
  auto ready = std::make_shared<std::promise<std::uint64_t>>();
  auto idFuture = ready->get_future().share();
  std::uint64_t id = Runtime::Get().StartFind(name, std::move(instance),
                                              [shared, name, idFuture](std::vector<InstanceIdentifier> found) {
                                                ServiceHandleContainer<HandleType> handles;
                                                for (auto& instanceId : found) {
                                                  handles.emplace_back(name, std::move(instanceId));
                                                }
                                                (*shared)(std::move(handles), FindServiceHandle(idFuture.get()));
                                              });
  ready->set_value(id);
  return FindServiceHandle(id);
}

void StopFindService(FindServiceHandle handle) { Runtime::Get().StopFind(handle.Id()); }

class FieldCore : public SubscriptionSink, public std::enable_shared_from_this<FieldCore> {
 public:
  FieldCore(ServiceKey serviceKey, std::uint16_t fieldId) : key(std::move(serviceKey)), field(fieldId) {}

  void OnState(SubscriptionState next) override {
    std::lock_guard lock(mu);
    state = next;
    QueueLocked([self = shared_from_this(), next] {
      if (auto handler = self->Handler(&FieldCore::stateHandler)) handler(next);
    });
  }

  void OnValue(const Bytes& value) override {
    std::lock_guard lock(mu);
    fresh.push_back(value);
    // Samples nobody fetched are bounded by the cache they would go to.
    while (fresh.size() > cacheSize) fresh.pop_front();
    QueueLocked([self = shared_from_this()] {
      if (auto handler = self->Handler(&FieldCore::receiveHandler)) handler();
    });
  }

  // Copies a handler under the lock, or nothing when the subscription that
  // queued the call has ended since.
  template <typename H>
  H Handler(H FieldCore::*member) {
    std::lock_guard lock(mu);
    return this->*member;
  }

  void QueueLocked(std::function<void()> call) {
    std::uint64_t queuedIn = generation;
    strand->Post([self = shared_from_this(), queuedIn, call = std::move(call)] {
      {
        std::lock_guard lock(self->mu);
        if (self->generation != queuedIn) return;
      }
      call();
    });
  }

  const ServiceKey key;
  const std::uint16_t field;
  std::shared_ptr<Strand> strand = Runtime::Get().MakeStrand();
  mutable std::mutex mu;
  std::function<void()> receiveHandler;
  std::function<void(SubscriptionState)> stateHandler;
  SubscriptionState state = SubscriptionState::kNotSubscribed;
  EventCacheUpdatePolicy policy = EventCacheUpdatePolicy::kLastN;
  std::size_t cacheSize = 1;
  std::deque<Bytes> fresh;
  std::uint64_t subscription = 0;
  // Changes with every unsubscription, so that queued calls of an ended
  // subscription are dropped.
  std::uint64_t generation = 0;
};

FieldBase::FieldBase(ServiceKey key, std::uint16_t fieldId)
    : core_(std::make_shared<FieldCore>(std::move(key), fieldId)) {}

FieldBase::~FieldBase() {
  Unsubscribe();
  std::lock_guard lock(core_->mu);
  core_->receiveHandler = nullptr;
  core_->stateHandler = nullptr;
}

void FieldBase::SetReceiveHandler(std::function<void()> handler) {
  std::lock_guard lock(core_->mu);
  core_->receiveHandler = std::move(handler);
}

void FieldBase::UnsetReceiveHandler() { SetReceiveHandler(nullptr); }

void FieldBase::SetSubscriptionStateChangeHandler(std::function<void(SubscriptionState)> handler) {
  std::lock_guard lock(core_->mu);
  core_->stateHandler = std::move(handler);
}

void FieldBase::UnsetSubscriptionStateChangeHandler() { SetSubscriptionStateChangeHandler(nullptr); }

void FieldBase::Subscribe(EventCacheUpdatePolicy policy, std::size_t cacheSize) {
  {
    std::lock_guard lock(core_->mu);
    if (core_->subscription != 0) return;
    core_->policy = policy;
    core_->cacheSize = cacheSize == 0 ? 1 : cacheSize;
  }
  // The runtime reports the first state and value into the core right away,
  // so the core's lock must not be held here.
  std::uint64_t id = Runtime::Get().Subscribe(core_->key, core_->field, core_);
  std::lock_guard lock(core_->mu);
  core_->subscription = id;
}

void FieldBase::Unsubscribe() {
  std::uint64_t id;
  {
    std::lock_guard lock(core_->mu);
    id = core_->subscription;
    if (id == 0) return;
  }
  // Once the runtime has let go, no new event reaches the core; what was
  // queued before is dropped by the change of generation.
  Runtime::Get().Unsubscribe(id);
  std::lock_guard lock(core_->mu);
  core_->subscription = 0;
  ++core_->generation;
  core_->state = SubscriptionState::kNotSubscribed;
  core_->fresh.clear();
}

SubscriptionState FieldBase::GetSubscriptionState() const {
  std::lock_guard lock(core_->mu);
  return core_->state;
}

std::vector<Bytes> FieldBase::TakeNew() {
  std::lock_guard lock(core_->mu);
  std::vector<Bytes> out(std::make_move_iterator(core_->fresh.begin()), std::make_move_iterator(core_->fresh.end()));
  core_->fresh.clear();
  return out;
}

EventCacheUpdatePolicy FieldBase::Policy() const {
  std::lock_guard lock(core_->mu);
  return core_->policy;
}

std::size_t FieldBase::CacheSize() const {
  std::lock_guard lock(core_->mu);
  return core_->cacheSize;
}

}  // namespace ara::com::internal::proxy
