/*
 * Gives the testing entry points as thin wrappers over ProcessState and the live
 * ConnectorSessions. Scripts go to the process-wide store, and a connector reads them on its next
 * Start or GetInvocationUrl. The Fire functions reach each connector that is live under
 * ProcessState's live lock and answer how many connectors there were.
 */
#include "vi_connector/testing.h"

#include "platform/vi_connector/src/connector_session.h"
#include "platform/vi_connector/src/process_state.h"

namespace vi_connector::testing {

void ScriptSession(const SessionScript& script) { ProcessState::instance().scriptSession(script); }

void ScriptOperation(const std::string& operationId, const OperationScript& script) {
  ProcessState::instance().scriptOperation(operationId, script);
}

void ClearScripts() { ProcessState::instance().clearScripts(); }

void ReleaseHeld(const std::string& operationId) {
  // Each live connector is asked to release what it holds under this operation id.
  ProcessState::instance().forEach([&](ConnectorSession& session) { session.releaseHeld(operationId); });
}

std::vector<Call> Calls() { return ProcessState::instance().calls(); }

void ClearCalls() { ProcessState::instance().clearCalls(); }

std::size_t FireConnectorStatus(int status) {
  // Each connector posts the status even when its session is idle.
  return ProcessState::instance().forEach([&](ConnectorSession& session) { session.fireConnectorStatus(status); });
}

std::size_t FireSCSessionStatus(int status) {
  return ProcessState::instance().forEach([&](ConnectorSession& session) {
    // A connector that has never been given a service-controller callback delivers nothing but
    // still counts.
    session.fireServiceController("VISCSessionStatus " + std::to_string(status),
                                  [status](VIServiceControllerCallbackIf& target) { target.VISCSessionStatus(status); });
  });
}

std::size_t FireActivationState(const VIServiceControllerCallbackIf::VISCActivationStateInfo& info) {
  return ProcessState::instance().forEach([&](ConnectorSession& session) {
    session.fireServiceController("VISCActivationState " + std::to_string(info.activationState),
                                  [info](VIServiceControllerCallbackIf& target) { target.VISCActivationState(info); });
  });
}

std::size_t FireConnectionState(const VIServiceControllerCallbackIf::VISCConnectionStateInfo& info) {
  return ProcessState::instance().forEach([&](ConnectorSession& session) {
    session.fireServiceController("VISCConnectionState " + std::to_string(info.connectionState),
                                  [info](VIServiceControllerCallbackIf& target) { target.VISCConnectionState(info); });
  });
}

std::size_t LiveConnectors() {
  // An empty action reads the count under liveM_.
  return ProcessState::instance().forEach([](ConnectorSession&) {});
}

}  // namespace vi_connector::testing
