/*
 * Bridges the diagnostic manager's service calls to the modules. The constructor builds the
 * generic UDS skeleton and five routine skeletons, each wired to lambdas that call back into this
 * object, and Connect and Disconnect offer or withdraw all six together while setting offered_. A
 * routine call goes through runRoutineCall, which sends a RoutineRequest through the callback,
 * blocks for its response and maps the status to a RoutineOutcome that answerRoutineCall turns
 * into a value, an exception or no answer. A UDS read walks its data identifiers two bytes at a
 * time through readDidInto, answering kInternalDid locally through readInternalDid. The general
 * error is cleared at the start of every call and set again only on a general failure.
 */
#include "routinegate/autosar/dm_handler/dm_handler.h"

#include <algorithm>
#include <exception>
#include <type_traits>

#include "routinegate/autosar/dm_handler/bit_field.h"
#include "routinegate/core/internaldiagtypes/diag_request.h"

namespace dm_handler {
namespace {

// Size of the internal identifier's answer: status in bytes 0 to 2, error id in bytes 3 and 4, and
// bytes 5 to 8 always left zero.
constexpr std::size_t kInternalDidSize = 9;

// Answers a routine call as its outcome says; an outcome without an answer
// leaves the promise to break when the skeleton drops it.
template <typename Service, typename T>
void answerRoutineCall(ara::com::Promise<T>& promise, RoutineMethod method, const RoutineOutcome& outcome) {
  // Positive settles the promise, and Negative settles it with UDSServiceFailed built from the
  // three bytes that negativeResponseBytes returns for this method and code.
  switch (outcome.answer) {
    case RoutineOutcome::Answer::Positive:
      // Start and Stop have void promises and take set_value() with no argument, while
      // RequestResults builds its output from outcome.code; if constexpr compiles only the branch
      // that fits T.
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

// RequestResults falls out of the switch, and so does any value outside the enum, so both get the
// result line.
const char* receivedLine(RoutineMethod method) {
  switch (method) {
    case RoutineMethod::Start:
      return "Received start request for routine.";
    case RoutineMethod::Stop:
      return "Received stop request for routine.";
    case RoutineMethod::RequestResults:
      break;
  }
  return "Received result request for routine.";
}

// As in receivedLine, anything that is not Start or Stop becomes a RequestResults request.
int requestType(RoutineMethod method) {
  switch (method) {
    case RoutineMethod::Start:
      return internaldiagtypes::Start;
    case RoutineMethod::Stop:
      return internaldiagtypes::Stop;
    case RoutineMethod::RequestResults:
      break;
  }
  return internaldiagtypes::RequestResults;
}

using ac::dm::genericuds::GenericUDSService;

constexpr std::uint8_t kReadDataByIdentifier = 0x22;
constexpr std::uint8_t kNrcServiceNotSupported = 0x11;
constexpr std::uint8_t kNrcIncorrectMessageLength = 0x13;

// Settles the promise with UDSServiceFailed built from the code alone, so the caller's future
// raises it instead of returning data.
void refuse(ara::com::Promise<GenericUDSService::HandleMessage::Output>& promise, std::uint8_t nrc) {
  promise.set_exception(std::make_exception_ptr(GenericUDSService::UDSServiceFailed(nrc)));
}

}  // namespace

// Each handler passes the service's kServiceName, which runRoutineCall uses to find the routine id
// in routineTable_. Start's one-byte argument becomes the whole payload, and Stop and
// RequestResults send none. The lambdas capture this, so the skeleton must not outlive the
// handler.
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

// Declaration order matters here: routineTable_ is built before the routine skeletons whose
// handlers search it, and it is destroyed after them, so it outlives their Retire.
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

// Stored atomically because the handlers load it on the runtime's threads. While it is null, every
// routine call gets a negative general reject and every UDS message is refused.
void DmHandler::setCallback(platform_connector::IPlatformConnectorCallback* callback) { callback_.store(callback); }

// Linear scan by routine id over a table that is fixed at construction.
bool DmHandler::isRoutineSupported(const std::uint64_t& routineId) {
  return std::any_of(routineTable_.begin(), routineTable_.end(),
                     [&](const RoutineTableEntry& entry) { return entry.routineId == routineId; });
}

void DmHandler::Connect() {
  log_->debug("DmHandler::Connect");
  // Set before the services are offered, so a status read that arrives at once already reports 1.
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
  // Cleared before the services are withdrawn, so calls that are still running report status 0.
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
  // Any other id gets an empty vector, and the zeroed buffer is discarded.
  if (did != kInternalDid) {
    log_->warn("Did 0x{:X} is not supposed to be handled internally.", did);
    return {};
  }
  // One reading serves both fields, so that the status and the error id
  // always describe the same moment.
  const auto error = static_cast<std::uint8_t>(errors_.firstActiveError());
  // An active error overrides the offer state. For example, error id 7 gives status 4, while no
  // error gives 0 or 1 from offered_. The cast keeps only the error's low byte.
  const std::uint8_t status = error != 0 ? 4 : static_cast<std::uint8_t>(offered_.load());
  // Status fills bytes 0 to 2 as one 24-bit big-endian number, so status 4 gives 00 00 04. The
  // error fills bytes 3 and 4, so 7 gives 00 07.
  const int statusWritten = writeBitField(buffer, 0, 0, 2, 7, 0, status);
  const int errorWritten = writeBitField(buffer, 3, 0, 4, 7, 0, error);
  // With these fixed positions inside nine bytes, neither write is refused. A refused write would
  // leave its bytes zero, and the buffer is returned either way.
  if (statusWritten != kBitFieldWritten || errorWritten != kBitFieldWritten) {
    log_->error("Values for Measurement 0x{:X} could not be interpreted.", did);
  }
  return buffer;
}

// The routine services' Start, Stop and RequestResults: one algorithm for
// all fifteen calls.

RoutineOutcome DmHandler::runRoutineCall(std::string_view serviceName, RoutineMethod method,
                                         std::vector<std::uint8_t> payload) {
  log_->info(receivedLine(method));
  // A general error stays active only until the next routine call.
  errors_.clearError(state_manager::KORU_DM_GENERAL_ERROR);

  platform_connector::IPlatformConnectorCallback* callback = callback_.load();
  if (callback == nullptr) {
    log_->error("callbacks is not set");
    return {RoutineOutcome::Answer::Negative, kNrcGeneralReject, RoutineOutcome::Level::Error, {}, false};
  }
  const auto entry = std::find_if(routineTable_.begin(), routineTable_.end(),
                                  [&](const RoutineTableEntry& e) { return e.serviceName == serviceName; });
  if (entry == routineTable_.end()) {
    log_->error("No Routine skeleton exists for routine request. ");
    return {RoutineOutcome::Answer::None, 0, RoutineOutcome::Level::Error, {}, false};
  }

  // This call holds the only strong reference: once it stops waiting, a late
  // answer of the module finds the request gone.
  auto request = std::make_shared<internaldiagtypes::RoutineRequest>(entry->routineId, requestType(method),
                                                                     std::move(payload));
  callback->onRoutineRequest(request);
  const int status = request->waitForResponse()->status;

  const RoutineOutcome outcome = routineOutcome(method, status);
  if (outcome.generalError) {
    errors_.setError(state_manager::KORU_DM_GENERAL_ERROR);
  }
  switch (outcome.level) {
    case RoutineOutcome::Level::Warn:
      log_->warn(fmt::runtime(outcome.line), request->id);
      break;
    case RoutineOutcome::Level::Error:
      log_->error(fmt::runtime(outcome.line), request->id);
      break;
    case RoutineOutcome::Level::None:
      break;
  }
  return outcome;
}

// The generic UDS service: ReadDataByIdentifier, every data identifier read
// from the modules except routinegate's own status.

void DmHandler::cancelHandler(const ara::com::MetaInfo& /*meta*/, ara::com::Promise<void>& promise) {
  // Reads end by themselves within a second per data identifier; there is
  // nothing to cancel.
  promise.set_value();
}

// The order of checks decides the code: a missing callback beats a wrong service id, which beats a
// bad length. For example, SID 0x2E with no callback set gets the general reject.
void DmHandler::handleMessageHandler(std::uint8_t serviceId, const std::vector<std::uint8_t>& data,
                                     const ara::com::MetaInfo& /*meta*/, ara::com::Promise<UdsOutput>& promise) {
  log_->info("received SID is 0x{:X}", serviceId);
  errors_.clearError(state_manager::KORU_DM_GENERAL_ERROR);

  platform_connector::IPlatformConnectorCallback* callback = callback_.load();
  if (callback == nullptr) {
    log_->error("callbacks is not set");
    refuse(promise, kNrcGeneralReject);
    return;
  }
  if (serviceId != kReadDataByIdentifier) {
    log_->error("SID incorrect");
    refuse(promise, kNrcServiceNotSupported);
    return;
  }
  // Each identifier takes two bytes, so an empty or odd-length request is refused before any read
  // is made; three bytes, for example, give 0x13.
  if (data.empty() || data.size() % 2 != 0) {
    log_->error("Size incorrect");
    refuse(promise, kNrcIncorrectMessageLength);
    return;
  }

  std::vector<std::uint8_t> answer;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    // The diagnostic manager hands the identifier over low byte first.
    const std::uint64_t did = data[i] | static_cast<std::uint64_t>(data[i + 1]) << 8;
    // Stops at the first general error and drops the records gathered so far. Reads already made
    // for earlier identifiers are not undone.
    if (!readDidInto(*callback, did, &data[i], answer)) {
      log_->error("General Error");
      refuse(promise, kNrcGeneralReject);
      errors_.setError(state_manager::KORU_DM_GENERAL_ERROR);
      return;
    }
  }
  // Reached when every identifier ended FAILED, NOT_AVAILABLE or TIME_OUT. None of them appended a
  // record, so the whole message is out of range.
  if (answer.empty()) {
    log_->warn("No reponse set");
    refuse(promise, kNrcRequestOutOfRange);
    return;
  }
  promise.set_value(UdsOutput{std::move(answer)});
}

bool DmHandler::readDidInto(platform_connector::IPlatformConnectorCallback& callback, std::uint64_t did,
                            const std::uint8_t* didBytes, std::vector<std::uint8_t>& answer) {
  // Starts as VALID because the internal identifier has no status of its own, so it always yields
  // a record, even an empty one.
  int status = internaldiagtypes::VALID;
  std::vector<std::uint8_t> payload;
  if (did == kInternalDid) {
    payload = readInternalDid(did);
  } else {
    // One identifier at a time: the next is asked only once this one has
    // its answer or its deadline has passed.
    auto request = std::make_shared<internaldiagtypes::MeasurementRequest>(did);
    callback.onMeasurementRequest(request);
    auto response = request->waitForResponse();
    status = response->status;
    payload = response->payload;
  }

  // Only VALID appends a record: the identifier's two received bytes, then the payload. The three
  // soft failures drop this identifier but let the loop go on, and any other status is a general
  // error.
  switch (status) {
    case internaldiagtypes::VALID:
      answer.insert(answer.end(), didBytes, didBytes + 2);
      answer.insert(answer.end(), payload.begin(), payload.end());
      return true;
    case internaldiagtypes::FAILED:
      log_->warn("FAILED for 0x{:X}", did);
      return true;
    case internaldiagtypes::NOT_AVAILABLE:
      log_->warn("UNKNOWN for 0x{:X}", did);
      return true;
    case internaldiagtypes::TIME_OUT:
      log_->warn("TIME_OUT for 0x{:X}", did);
      return true;
    default:
      return false;
  }
}

// The caller owns the result, and errors must stay alive for as long as the handler does.
std::unique_ptr<IDmHandler> getDmHandlerComponent(state_manager::IErrorStateHandler& errors) {
  return std::make_unique<DmHandler>(errors);
}

}  // namespace dm_handler
