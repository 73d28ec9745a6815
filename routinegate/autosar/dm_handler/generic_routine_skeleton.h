// One implementation of the four methods of a routine service, shared by the
// five routine services: Start, Stop and RequestResults go to handlers that
// the DmHandler installs; Cancel is always refused.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>

#include <ara/com/types.h>

#include "routinegate/core/logging/component_logger.h"

namespace dm_handler {

template <typename SkeletonType, typename ServiceInterface>
class GenericRoutineSkeleton : public SkeletonType {
 public:
  using Service = ServiceInterface;
  using MetaInfo = ara::com::MetaInfo;
  using RequestResultsOutput = typename ServiceInterface::RequestResults::Output;
  using CancelHandler = std::function<void(ara::com::Promise<void>&)>;
  using RequestResultsHandler = std::function<void(ara::com::Promise<RequestResultsOutput>&)>;
  using StartHandler = std::function<void(std::uint8_t, ara::com::Promise<void>&)>;
  using StopHandler = std::function<void(ara::com::Promise<void>&)>;

  // Calls are processed in parallel on the runtime's threads: a call blocks
  // its thread until the module answers, and must not hold up the others.
  GenericRoutineSkeleton(const char* instanceId, const StartHandler& startHandler, const StopHandler& stopHandler,
                         const RequestResultsHandler& requestResultsHandler)
      : SkeletonType(ara::com::InstanceIdentifier(instanceId), ara::com::MethodCallProcessingMode::kEvent),
        log_("PlatfConn"),
        requestResultsHandler_(requestResultsHandler),
        startHandler_(startHandler),
        stopHandler_(stopHandler) {
    if (!startHandler_) {
      throw std::invalid_argument("startHandler is nullptr");
    }
    if (!stopHandler_) {
      throw std::invalid_argument("stopHandler is nullptr");
    }
    if (!requestResultsHandler_) {
      throw std::invalid_argument("requestResultsHandler is nullptr");
    }
  }

  // Running calls use the handlers: let them finish before the handlers go.
  ~GenericRoutineSkeleton() override { this->Retire(); }

  ara::com::Future<void> Cancel(const MetaInfo& /*meta*/) override {
    throw std::invalid_argument("cancelHandler is not to be used for routines");
  }

  ara::com::Future<RequestResultsOutput> RequestResults(const MetaInfo& meta) override {
    return call<RequestResultsOutput>(meta, [this](auto& promise) { requestResultsHandler_(promise); });
  }

  ara::com::Future<void> Start(const MetaInfo& meta, std::uint8_t argument) override {
    return call<void>(meta, [this, argument](auto& promise) { startHandler_(argument, promise); });
  }

  ara::com::Future<void> Stop(const MetaInfo& meta) override {
    return call<void>(meta, [this](auto& promise) { stopHandler_(promise); });
  }

 private:
  // A promise that the handler leaves unsettled ends the call with a broken
  // promise when it goes out of scope here.
  template <typename T, typename Handler>
  ara::com::Future<T> call(const MetaInfo& meta, Handler&& handler) {
    ara::com::Promise<T> promise;
    ara::com::Future<T> future = promise.get_future();
    if (!meta.empty()) {
      log_->warn("MetaInfo will be ignored");
    }
    handler(promise);
    return future;
  }

  logging::ComponentLogger log_;
  CancelHandler cancelHandler_;
  RequestResultsHandler requestResultsHandler_;
  StartHandler startHandler_;
  StopHandler stopHandler_;
};

}  // namespace dm_handler
