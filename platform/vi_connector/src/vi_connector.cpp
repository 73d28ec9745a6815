#include "vi_connector/vi_connector.h"

#include "platform/vi_connector/src/connector_session.h"
#include "platform/vi_connector/src/process_state.h"

namespace vi_connector {

namespace {

template <typename Result>
Result logged(const char* call, const std::string& operationId, Result result) {
  auto& state = ProcessState::instance();
  state.log().LogInfo() << std::string(call) + (operationId.empty() ? "" : " " + operationId) + " -> " +
                               std::to_string(result);
  return result;
}

}  // namespace

VIConnector::VIConnector(VISessionCallbackIf* sessionCallback, VIPubSubCallbackIf* /*pubSubCallback*/)
    : session_(std::make_shared<ConnectorSession>(sessionCallback, ProcessState::instance().log())) {
  ProcessState::instance().add(session_.get());
  ProcessState::instance().log().LogInfo() << "VIConnector created";
}

VIConnector::~VIConnector() {
  auto& state = ProcessState::instance();
  state.remove(session_.get());
  session_->beginShutdown();
  // Recorded once nothing new can be delivered, so that a test can tell.
  state.record("~VIConnector");
  session_->shutdown();
  state.log().LogInfo() << "VIConnector destroyed";
}

int VIConnector::Start() {
  ProcessState::instance().record("Start");
  return logged("Start", {}, session_->start());
}

int VIConnector::Stop() {
  ProcessState::instance().record("Stop");
  return logged("Stop", {}, session_->stop());
}

int VIConnector::GetSessionStatus() {
  ProcessState::instance().record("GetSessionStatus");
  return logged("GetSessionStatus", {}, session_->status());
}

int VIConnector::GetInvocationUrl(std::string operationId, VIServiceControllerCallbackIf* callback) {
  ProcessState::instance().record("GetInvocationUrl", operationId);
  return logged("GetInvocationUrl", operationId, session_->requestUrl(operationId, callback));
}

}  // namespace vi_connector
