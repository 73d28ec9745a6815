/*
 * Forwards the two methods of the generic UDS service to the handlers given at construction. Each
 * call makes a promise, passes it to the handler by reference and returns its future, so the
 * handler can fulfil it at once or later from another thread.
 */
#include "routinegate/autosar/platform_connector/generic_uds_service_skeleton.h"

#include <stdexcept>

namespace platform_connector {

// Empty handlers are refused with std::invalid_argument, so both calls below may use them without
// a check.
GenericUDSServiceSkeleton::GenericUDSServiceSkeleton(const char* instanceId, const CancelHandler& cancelHandler,
                                                     const HandleMessageHandler& handleMessageHandler)
    : ac::dm::genericuds::skeleton::GenericUDSServiceSkeleton(ara::com::InstanceIdentifier(instanceId),
                                                              ara::com::MethodCallProcessingMode::kEvent),
      cancelHandler_(cancelHandler),
      handleMessageHandler_(handleMessageHandler) {
  if (!cancelHandler_) {
    throw std::invalid_argument("cancelHandler is nullptr");
  }
  if (!handleMessageHandler_) {
    throw std::invalid_argument("handleMessageHandler is nullptr");
  }
}

// Retire runs before the handler members are destroyed, so calls still running keep working
// handlers.
GenericUDSServiceSkeleton::~GenericUDSServiceSkeleton() { Retire(); }

ara::com::Future<void> GenericUDSServiceSkeleton::Cancel(const MetaInfo& meta) {
  ara::com::Promise<void> promise;
  ara::com::Future<void> future = promise.get_future();
  cancelHandler_(meta, promise);
  return future;
}

ara::com::Future<GenericUDSServiceSkeleton::Output> GenericUDSServiceSkeleton::HandleMessage(
    std::uint8_t serviceId, const std::vector<std::uint8_t>& data, const MetaInfo& meta) {
  ara::com::Promise<Output> promise;
  ara::com::Future<Output> future = promise.get_future();
  handleMessageHandler_(serviceId, data, meta, promise);
  return future;
}

}  // namespace platform_connector
