// Basic types of the ara::com stand-in: instance ids, processing modes,
// promises and futures, subscription states and the errors of the runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ara::com {

// A method's result travels through a standard promise/future pair, so an
// unanswered call ends with std::future_error (broken_promise) when the
// promise is destroyed.
template <typename T>
using Promise = std::promise<T>;
template <typename T>
using Future = std::future<T>;

// The diagnostic manager's meta information about a call.
using MetaInfo = std::map<std::string, std::string>;

// Names one instance of a service. The empty id is Any: it matches every
// instance in a search and cannot be offered.
class InstanceIdentifier {
 public:
  static const InstanceIdentifier Any;

  InstanceIdentifier() = default;
  explicit InstanceIdentifier(std::string_view id) : id_(id) {}

  const std::string& ToString() const { return id_; }
  bool IsAny() const { return id_.empty(); }
  bool operator==(const InstanceIdentifier&) const = default;
  auto operator<=>(const InstanceIdentifier&) const = default;

 private:
  std::string id_;
};

inline const InstanceIdentifier InstanceIdentifier::Any{};

// How a skeleton's incoming calls are run. kEvent runs them on the runtime's
// worker threads in parallel as they arrive; kEventSingleThread runs them one
// after the other. Polling is not offered by this runtime.
enum class MethodCallProcessingMode : std::uint8_t {
  kPoll = 0,
  kEvent = 1,
  kEventSingleThread = 2,
};

enum class SubscriptionState : std::uint8_t {
  kSubscribed = 0,
  kNotSubscribed = 1,
  kSubscriptionPending = 2,
};

// kLastN keeps the newest samples up to the cache size; kNewestN keeps only
// the samples that arrived since the last update.
enum class EventCacheUpdatePolicy : std::uint8_t {
  kLastN = 0,
  kNewestN = 1,
};

// A found instance of a service, from which a proxy is built.
class ServiceHandle {
 public:
  ServiceHandle(std::string service, InstanceIdentifier instance)
      : service_(std::move(service)), instance_(std::move(instance)) {}
  const std::string& GetServiceName() const { return service_; }
  const InstanceIdentifier& GetInstanceId() const { return instance_; }
  bool operator==(const ServiceHandle&) const = default;

 private:
  std::string service_;
  InstanceIdentifier instance_;
};

template <typename HandleType>
using ServiceHandleContainer = std::vector<HandleType>;

// Identifies one running search; StopFindService ends it.
class FindServiceHandle {
 public:
  explicit FindServiceHandle(std::uint64_t id = 0) : id_(id) {}
  std::uint64_t Id() const { return id_; }
  bool operator==(const FindServiceHandle&) const = default;

 private:
  std::uint64_t id_;
};

template <typename HandleType>
using FindServiceHandler = std::function<void(ServiceHandleContainer<HandleType>, FindServiceHandle)>;

// A call reached no offered instance (never offered, withdrawn, or its
// provider went away).
class ServiceNotAvailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The callee failed in a way that is not an application error of the
// interface (an exception out of a method, undecodable arguments).
class CallFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace ara::com

// The names under which the generated bindings and their users know these.
namespace eb::com {
using ara::com::Future;
using ara::com::Promise;
namespace runtime {
using Instance_id = ara::com::InstanceIdentifier;
}  // namespace runtime
}  // namespace eb::com
