// Base of the generated skeletons: construction from an instance id and a
// processing mode, offering and withdrawing, and the dispatch of incoming
// calls to the generated class.
#pragma once

#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "ara/com/internal/codec.h"
#include "ara/com/internal/service_host.h"
#include "ara/com/types.h"

namespace ara::com::internal::skeleton {

class SkeletonBase {
 public:
  // Throws std::invalid_argument for the instance Any or the polling mode.
  SkeletonBase(std::string_view service, InstanceIdentifier instance, MethodCallProcessingMode mode);
  // Withdraws the instance and waits for its running calls.
  virtual ~SkeletonBase();
  SkeletonBase(const SkeletonBase&) = delete;
  SkeletonBase& operator=(const SkeletonBase&) = delete;

  // Makes the instance reachable. Offering an offered skeleton again does
  // nothing; throws std::logic_error when another skeleton offers the same
  // service instance.
  void OfferService();
  // Withdraws the instance: calls not yet started fail with
  // ServiceNotAvailable, running calls finish and their answers reach the
  // callers. Never waits. Withdrawing a skeleton that is not offered does
  // nothing.
  void StopOfferService();

  const InstanceIdentifier& GetInstanceId() const { return instance_; }
  const std::string& GetServiceName() const { return service_; }

 protected:
  // Decodes one call, runs the matching method and returns its outcome.
  virtual Reply Dispatch(std::uint16_t method, const Bytes& args) = 0;

  // Waits for a method's future and encodes its value or keeps its error.
  template <typename T, typename Encode>
  static Reply Settle(std::future<T> future, Encode encode) {
    Reply reply;
    try {
      if constexpr (std::is_void_v<T>) {
        future.get();
      } else {
        reply.value = encode(future.get());
      }
    } catch (...) {
      reply.error = std::current_exception();
    }
    return reply;
  }

  // Closes the instance to further calls and waits for the running ones.
  // Generated skeletons call it first in their destructors, before their
  // methods stop being callable; owners should withdraw before destroying.
  void Retire();

 private:
  struct Gate;

  std::string service_;
  InstanceIdentifier instance_;
  MethodCallProcessingMode mode_;
  std::shared_ptr<Gate> gate_;
  std::mutex offerMu_;
  std::uint64_t offer_ = 0;
};

// The runtime's skeleton template of one service interface.
template <typename Interface>
class Skeleton : public SkeletonBase {
 public:
  Skeleton(InstanceIdentifier instance, MethodCallProcessingMode mode)
      : SkeletonBase(Interface::kServiceName, std::move(instance), mode) {}
};

}  // namespace ara::com::internal::skeleton
