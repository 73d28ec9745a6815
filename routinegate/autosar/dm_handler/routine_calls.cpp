// The routine services' Start, Stop and RequestResults: one algorithm for
// all fifteen calls.
#include <algorithm>

#include "routinegate/autosar/dm_handler/dm_handler.h"
#include "routinegate/core/internaldiagtypes/diag_request.h"

namespace dm_handler {
namespace {

// RequestResults falls out of the switch, as does any value outside the enum, so both log the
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

// Anything that is not Start or Stop is sent to the module as a RequestResults request.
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

}  // namespace

RoutineOutcome DmHandler::runRoutineCall(std::string_view serviceName, RoutineMethod method,
                                         std::vector<std::uint8_t> payload) {
  log_->info(receivedLine(method));
  // A general error stays active only until the next routine call.
  errors_.clearError(state_manager::KORU_DM_GENERAL_ERROR);

  // Loaded once, so the whole call uses one callback even if setCallback runs meanwhile.
  platform_connector::IPlatformConnectorCallback* callback = callback_.load();
  if (callback == nullptr) {
    log_->error("callbacks is not set");
    // Returned early, so its Error level is never logged through the switch below.
    return {RoutineOutcome::Answer::Negative, kNrcGeneralReject, RoutineOutcome::Level::Error, {}, false};
  }
  // The service name, not the routine id, picks the entry. An unknown name yields Answer::None,
  // which leaves the promise unsettled.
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
  // Blocks this runtime thread in waitForResponse until the module's status arrives.
  callback->onRoutineRequest(request);
  const int status = request->waitForResponse()->status;

  // routineOutcome picks the answer, code, log level and line from the method and status. The line
  // is a runtime format string that receives the request id.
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

}  // namespace dm_handler
