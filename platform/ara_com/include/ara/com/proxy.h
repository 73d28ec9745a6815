// Building blocks of the generated proxies: service discovery, method calls
// answered through futures, and fields with subscription and sample cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ara/com/internal/call.h"
#include "ara/com/internal/codec.h"
#include "ara/com/internal/runtime.h"
#include "ara/com/internal/service_host.h"
#include "ara/com/types.h"

namespace ara::com::internal::proxy {

using HandleType = ServiceHandle;

// Starts a search for instances of a service; the handler gets the found
// instances now and after every change, one call at a time.
FindServiceHandle StartFindService(std::string_view service, FindServiceHandler<HandleType> handler,
                                   InstanceIdentifier instance);
// Ends a search at once: no handler call starts afterwards; a running one is
// not waited for.
void StopFindService(FindServiceHandle handle);

// Sends one call through the process's runtime and returns the future of
// its decoded result.
template <typename T, typename Decode>
Future<T> CallMethod(const ServiceKey& key, std::uint16_t method, Bytes args, Decode decode) {
  return CallAndDecode<T>(Runtime::Get(), key, method, std::move(args), decode);
}

// The bytes-level state of one field subscription, shared with the runtime
// and the handler calls that are queued.
class FieldCore;

class FieldBase {
 public:
  FieldBase(ServiceKey key, std::uint16_t fieldId);
  // Unsubscribes; handler calls not yet started are dropped.
  ~FieldBase();
  FieldBase(const FieldBase&) = delete;
  FieldBase& operator=(const FieldBase&) = delete;

  // Called on a worker thread after new samples arrived; fetch them with
  // Update.
  void SetReceiveHandler(std::function<void()> handler);
  void UnsetReceiveHandler();
  void SetSubscriptionStateChangeHandler(std::function<void(SubscriptionState)> handler);
  void UnsetSubscriptionStateChangeHandler();

  // Subscribes with a cache of cacheSize samples; the field's current value
  // arrives as the first sample. Subscribing again while subscribed does
  // nothing.
  void Subscribe(EventCacheUpdatePolicy policy, std::size_t cacheSize);
  // Ends the subscription and drops the samples not yet fetched; the cache
  // keeps what Update put there. Never waits for a running handler.
  void Unsubscribe();
  SubscriptionState GetSubscriptionState() const;

 protected:
  // Takes the samples that arrived since the last call, oldest first.
  std::vector<Bytes> TakeNew();
  EventCacheUpdatePolicy Policy() const;
  std::size_t CacheSize() const;

 private:
  std::shared_ptr<FieldCore> core_;
};

template <typename T>
class Field : public FieldBase {
 public:
  using SampleType = T;
  using SamplePtr = std::shared_ptr<const T>;
  using Decode = std::function<T(const Bytes&)>;

  Field(ServiceKey key, std::uint16_t fieldId, Decode decode)
      : FieldBase(std::move(key), fieldId), decode_(std::move(decode)) {}

  // Moves the samples that arrived into the cache; true when there was at
  // least one. A sample that cannot be decoded is dropped.
  bool Update() {
    auto fresh = TakeNew();
    if (Policy() == EventCacheUpdatePolicy::kNewestN) cache_.clear();
    bool any = false;
    for (const auto& bytes : fresh) {
      try {
        cache_.push_back(std::make_shared<const T>(decode_(bytes)));
        any = true;
      } catch (const DecodeError&) {
      }
    }
    std::size_t limit = CacheSize();
    if (cache_.size() > limit) cache_.erase(cache_.begin(), cache_.end() - static_cast<std::ptrdiff_t>(limit));
    return any;
  }

  const std::vector<SamplePtr>& GetCachedSamples() const { return cache_; }
  void Cleanup() { cache_.clear(); }

 private:
  Decode decode_;
  std::vector<SamplePtr> cache_;
};

}  // namespace ara::com::internal::proxy
