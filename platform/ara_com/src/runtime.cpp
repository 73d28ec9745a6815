/*
 * Keeps the process-wide registry of offered service instances and routes calls, instance searches
 * and field subscriptions to them. Offers live in two maps, id to entry and key to id, changed
 * together under one mutex; subscriptions and searches are told of each Offer and StopOffer while
 * that mutex is held. A call looks the entry up under the lock and runs its sink outside it: on
 * the instance's strand in single-thread mode, else on the thread the caller's taker offers, else
 * on the worker pool. Offer, search and subscription ids all come from one shared counter.
 */
#include "ara/com/internal/runtime.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "ara/com/remote/server.h"
#include "ara/log/logging.h"

namespace ara::com::internal {

// Held by shared_ptr so that a call already dispatched keeps its sink and strand alive after
// StopOffer erases the entry.
struct Runtime::OfferEntry {
  ServiceKey key;
  CallSink sink;
  // Set for instances whose calls run one after the other.
  std::shared_ptr<Strand> serial;
  // Last published value of each field id, replayed by Subscribe to each new subscriber.
  std::map<std::uint16_t, Bytes> fields;
};

struct Runtime::Search {
  std::string service;
  InstanceIdentifier match;
  FindHandler handler;
  std::shared_ptr<Strand> strand;
  // Cleared by StopFind and read without the mutex by reports already queued on the strand, so
  // they skip the handler.
  std::atomic<bool> active{true};
};

struct Runtime::Subscription {
  ServiceKey key;
  std::uint16_t field;
  std::shared_ptr<SubscriptionSink> sink;
};

// Built on first use; every caller shares this one instance.
Runtime& Runtime::Get() {
  static Runtime runtime;
  return runtime;
}

Runtime::Runtime() : pool_(kWorkerThreads) {
  const char* path = std::getenv(kSocketVariable);
  // With the variable unset or empty no server is started and the runtime serves only its own
  // process.
  if (path == nullptr || *path == '\0') return;
  auto& log = ara::log::CreateLogger("ACOM", "ara::com runtime");
  // Without its socket the program still works for its own process, so a
  // socket that cannot be served is reported, not fatal.
  try {
    server_ = std::make_unique<remote::Server>(path, *this);
    log.LogInfo() << "serving other processes on " << path;
  } catch (const std::exception& e) {
    log.LogError() << e.what();
  }
}

Runtime::~Runtime() = default;

// Argument checks throw before any state changes; a key already offered throws logic_error and
// leaves the maps as they were.
std::uint64_t Runtime::Offer(ServiceKey key, CallSink sink, MethodCallProcessingMode mode) {
  if (key.instance.empty()) throw std::invalid_argument("Runtime::Offer - an instance id is required");
  if (mode == MethodCallProcessingMode::kPoll) {
    throw std::invalid_argument("Runtime::Offer - polling mode is not supported");
  }
  auto entry = std::make_shared<OfferEntry>();
  entry->key = key;
  entry->sink = std::move(sink);
  if (mode == MethodCallProcessingMode::kEventSingleThread) entry->serial = MakeStrand();
  std::lock_guard lock(mu_);
  if (offerByKey_.count(key) != 0) {
    throw std::logic_error("Runtime::Offer - " + key.service + " instance " + key.instance + " is offered already");
  }
  std::uint64_t id = nextId_++;
  offers_[id] = entry;
  offerByKey_[key] = id;
  for (auto& [_, sub] : subscriptions_) {
    // Sinks are called with mu_ held, so a sink that calls back into the runtime from here would
    // deadlock.
    if (sub.key == key) sub.sink->OnState(SubscriptionState::kSubscribed);
  }
  NotifySearchesLocked(key.service);
  return id;
}

void Runtime::StopOffer(std::uint64_t offer) {
  std::lock_guard lock(mu_);
  auto it = offers_.find(offer);
  // An unknown or already withdrawn id does nothing, so a second StopOffer of the same id is
  // harmless.
  if (it == offers_.end()) return;
  // The key is copied out because erasing the map slot may drop the last reference to the entry.
  ServiceKey key = it->second->key;
  offers_.erase(it);
  offerByKey_.erase(key);
  for (auto& [_, sub] : subscriptions_) {
    if (sub.key == key) sub.sink->OnState(SubscriptionState::kSubscriptionPending);
  }
  NotifySearchesLocked(key.service);
}

void Runtime::Publish(std::uint64_t offer, std::uint16_t field, Bytes value) {
  std::lock_guard lock(mu_);
  auto it = offers_.find(offer);
  if (it == offers_.end()) return;
  for (auto& [_, sub] : subscriptions_) {
    // Subscribers get the value before it is moved into the stored fields; moving first would hand
    // them a moved-from value.
    if (sub.key == it->second->key && sub.field == field) sub.sink->OnValue(value);
  }
  it->second->fields[field] = std::move(value);
}

void Runtime::Call(const ServiceKey& key, std::uint16_t method, Bytes args, ReplyHandler done) {
  Call(key, method, std::move(args), std::move(done), CallTaker());
}

void Runtime::Call(const ServiceKey& key, std::uint16_t method, Bytes args, ReplyHandler done, const CallTaker& take) {
  std::shared_ptr<OfferEntry> entry;
  {
    std::lock_guard lock(mu_);
    auto it = offerByKey_.find(key);
    if (it != offerByKey_.end()) entry = offers_.at(it->second);
  }
  if (!entry) {
    done(Reply{{}, std::make_exception_ptr(ServiceNotAvailable(key.service + " instance " + key.instance +
                                                                 " is not offered"))});
    return;
  }
  std::function<void()> task = [entry, method, args = std::move(args), done = std::move(done)]() mutable {
    entry->sink(method, std::move(args), std::move(done));
  };
  // A single-thread instance always goes through its strand, even when a taker is given, so its
  // calls never overlap.
  if (entry->serial) {
    entry->serial->Post(std::move(task));
  } else if (!take || !take(task)) {
    pool_.Post(std::move(task));
  }
}

bool Runtime::IsOffered(const ServiceKey& key) const {
  std::lock_guard lock(mu_);
  return offerByKey_.count(key) != 0;
}

std::vector<InstanceIdentifier> Runtime::InstancesLocked(const std::string& service,
                                                         const InstanceIdentifier& match) const {
  std::vector<InstanceIdentifier> out;
  for (const auto& [key, _] : offerByKey_) {
    if (key.service != service) continue;
    // An any-identifier matches every instance of the service; otherwise the instance string must
    // be equal.
    if (match.IsAny() || match.ToString() == key.instance) out.emplace_back(key.instance);
  }
  return out;
}

void Runtime::ReportLocked(const std::shared_ptr<Search>& search) {
  // The list is taken now, so that a quick offer and withdrawal still reach
  // the handler as two changes, in order. Queued tasks hold the search
  // weakly: the search owns the strand that holds them.
  search->strand->Post(
      [weak = std::weak_ptr<Search>(search), list = InstancesLocked(search->service, search->match)]() mutable {
        // A search stopped or destroyed after this task was queued gets no report.
        if (auto live = weak.lock(); live && live->active.load()) live->handler(std::move(list));
      });
}

void Runtime::NotifySearchesLocked(const std::string& service) {
  for (auto& [_, search] : searches_) {
    if (search->service == service) ReportLocked(search);
  }
}

std::uint64_t Runtime::StartFind(std::string service, InstanceIdentifier instance, FindHandler handler) {
  auto search = std::make_shared<Search>();
  search->service = std::move(service);
  search->match = std::move(instance);
  search->handler = std::move(handler);
  search->strand = MakeStrand();
  std::lock_guard lock(mu_);
  std::uint64_t id = nextId_++;
  searches_[id] = search;
  // Every new search gets the current list at once, an empty one when nothing matches yet.
  ReportLocked(search);
  return id;
}

void Runtime::StopFind(std::uint64_t search) {
  std::lock_guard lock(mu_);
  auto it = searches_.find(search);
  if (it == searches_.end()) return;
  it->second->active.store(false);
  // Erasing may release the last owner of the search, after which queued reports find the weak
  // pointer expired.
  searches_.erase(it);
}

std::uint64_t Runtime::Subscribe(ServiceKey key, std::uint16_t field, std::shared_ptr<SubscriptionSink> sink) {
  std::lock_guard lock(mu_);
  std::uint64_t id = nextId_++;
  auto offer = offerByKey_.find(key);
  if (offer == offerByKey_.end()) {
    // A subscriber to a key not offered yet is told it is pending and becomes subscribed when
    // Offer runs.
    sink->OnState(SubscriptionState::kSubscriptionPending);
  } else {
    sink->OnState(SubscriptionState::kSubscribed);
    // at() finds the entry because offers_ and offerByKey_ are only changed together under mu_.
    const auto& fields = offers_.at(offer->second)->fields;
    // A field delivers its current value to every new subscriber.
    if (auto value = fields.find(field); value != fields.end()) sink->OnValue(value->second);
  }
  subscriptions_[id] = Subscription{std::move(key), field, std::move(sink)};
  return id;
}

void Runtime::Unsubscribe(std::uint64_t subscription) {
  std::shared_ptr<SubscriptionSink> sink;
  {
    std::lock_guard lock(mu_);
    auto it = subscriptions_.find(subscription);
    if (it == subscriptions_.end()) return;
    sink = std::move(it->second.sink);
    subscriptions_.erase(it);
  }
  // Released outside the lock: the sink may be the last owner of handlers.
}

}  // namespace ara::com::internal
