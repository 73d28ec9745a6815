#include "routinegate/autosar/dm_handler/dm_handler.h"

#include <algorithm>
#include <exception>
#include <type_traits>

#include "routinegate/autosar/dm_handler/bit_field.h"

namespace dm_handler {
namespace {

constexpr std::size_t kInternalDidSize = 9;

// Answers a routine call as its outcome says; an outcome without an answer
// leaves the promise to break when the skeleton drops it.
template <typename Service, typename T>
void answerRoutineCall(ara::com::Promise<T>& promise, RoutineMethod method, const RoutineOutcome& outcome) {
  switch (outcome.answer) {
    case RoutineOutcome::Answer::Positive:
      if constexpr (std::is_void_v<T>) {
        promise.set_value();
      } else {
        promise.set_value(T{outcome.code});
      }
      break;
    case RoutineOutcome::Answer::Negative: {
      const auto bytes = negativeResponseBytes(method, outcome.code);
      promise.set_exception(std::make_exception_ptr(typename Service::UDSServiceFailed(bytes[0], bytes[1], bytes[2])));
      break;
    }
    case RoutineOutcome::Answer::None:
      break;
  }
}

}  // namespace

template <typename Skeleton>
Skeleton DmHandler::makeRoutineSkeleton(const char* instanceId) {
  using Service = typename Skeleton::Service;
  using Output = typename Skeleton::RequestResultsOutput;
  return Skeleton(
      instanceId,
      [this](std::uint8_t argument, ara::com::Promise<void>& promise) {
        answerRoutineCall<Service>(promise, RoutineMethod::Start,
                                   runRoutineCall(Service::kServiceName, RoutineMethod::Start, {argument}));
      },
      [this](ara::com::Promise<void>& promise) {
        answerRoutineCall<Service>(promise, RoutineMethod::Stop,
                                   runRoutineCall(Service::kServiceName, RoutineMethod::Stop, {}));
      },
      [this](ara::com::Promise<Output>& promise) {
        answerRoutineCall<Service>(promise, RoutineMethod::RequestResults,
                                   runRoutineCall(Service::kServiceName, RoutineMethod::RequestResults, {}));
      });
}

DmHandler::DmHandler(state_manager::IErrorStateHandler& errors)
    : log_("PlatfConn"),
      errors_(errors),
      genericUdsSkeleton_(
          kGenericUdsInstanceId,
          [this](const ara::com::MetaInfo& meta, ara::com::Promise<void>& promise) { cancelHandler(meta, promise); },
          [this](std::uint8_t serviceId, const std::vector<std::uint8_t>& data, const ara::com::MetaInfo& meta,
                 ara::com::Promise<UdsOutput>& promise) { handleMessageHandler(serviceId, data, meta, promise); }),
      routineTable_(kRoutineTable.begin(), kRoutineTable.end()),
      claimRequestSkeleton_(makeRoutineSkeleton<ClaimRequestRoutineSkeleton>(kInstanceId0332)),
      synchronizeWithBackendSkeleton_(makeRoutineSkeleton<SynchronizeWithBackendRoutineSkeleton>(kInstanceId0333)),
      containerUpdateSkeleton_(makeRoutineSkeleton<ContainerUpdateRoutineSkeleton>(kInstanceId0334)),
      connectionAndUploadTestSkeleton_(makeRoutineSkeleton<ConnectionAndUploadTestSkeleton>(kInstanceId0336)),
      restartAllCorvaneProcessesSkeleton_(makeRoutineSkeleton<RestartAllCorvaneProcessesSkeleton>(kInstanceId0338)) {
  log_->debug("DmHandler is initialized");
}

void DmHandler::setCallback(platform_connector::IPlatformConnectorCallback* callback) { callback_.store(callback); }

bool DmHandler::isRoutineSupported(const std::uint64_t& routineId) {
  return std::any_of(routineTable_.begin(), routineTable_.end(),
                     [&](const RoutineTableEntry& entry) { return entry.routineId == routineId; });
}

void DmHandler::Connect() {
  log_->debug("DmHandler::Connect");
  offered_.store(1);
  genericUdsSkeleton_.OfferService();
  claimRequestSkeleton_.OfferService();
  synchronizeWithBackendSkeleton_.OfferService();
  containerUpdateSkeleton_.OfferService();
  connectionAndUploadTestSkeleton_.OfferService();
  restartAllCorvaneProcessesSkeleton_.OfferService();
}

void DmHandler::Disconnect() {
  log_->debug("DmHandler::Disconnect");
  offered_.store(0);
  genericUdsSkeleton_.StopOfferService();
  claimRequestSkeleton_.StopOfferService();
  synchronizeWithBackendSkeleton_.StopOfferService();
  containerUpdateSkeleton_.StopOfferService();
  connectionAndUploadTestSkeleton_.StopOfferService();
  restartAllCorvaneProcessesSkeleton_.StopOfferService();
}

std::vector<std::uint8_t> DmHandler::readInternalDid(std::uint64_t did) {
  std::vector<std::uint8_t> buffer(kInternalDidSize, 0);
  if (did != kInternalDid) {
    log_->warn("Did 0x{:X} is not supposed to be handled internally.", did);
    return {};
  }
  // One reading serves both fields, so that the status and the error id
  // always describe the same moment.
  const auto error = static_cast<std::uint8_t>(errors_.firstActiveError());
  const std::uint8_t status = error != 0 ? 4 : static_cast<std::uint8_t>(offered_.load());
  const int statusWritten = writeBitField(buffer, 0, 0, 2, 7, 0, status);
  const int errorWritten = writeBitField(buffer, 3, 0, 4, 7, 0, error);
  if (statusWritten != kBitFieldWritten || errorWritten != kBitFieldWritten) {
    log_->error("Values for Measurement 0x{:X} could not be interpreted.", did);
  }
  return buffer;
}

std::unique_ptr<IDmHandler> getDmHandlerComponent(state_manager::IErrorStateHandler& errors) {
  return std::make_unique<DmHandler>(errors);
}

}  // namespace dm_handler
