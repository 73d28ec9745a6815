/*
 * Implements the public VIConnector over a shared ConnectorSession. Each call is recorded in
 * ProcessState, forwarded to the session, and its result logged. SocketConnect consults
 * SocketScripts first, then the session's grants, and opens the real socket without holding any
 * session lock. The destructor unregisters the session before it stops the session's thread.
 */
#include "vi_connector/vi_connector.h"

#include "common/url/without_credentials.h"
#include "platform/vi_connector/src/connector_session.h"
#include "platform/vi_connector/src/process_state.h"
#include "platform/vi_connector/src/socket_connect.h"
#include "platform/vi_connector/src/socket_scripts.h"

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
  // Registering the connector lets the testing Fire functions and ReleaseHeld reach it.
  ProcessState::instance().add(session_.get());
  ProcessState::instance().log().LogInfo() << "VIConnector created";
}

VIConnector::~VIConnector() {
  auto& state = ProcessState::instance();
  // remove takes liveM_, so a Fire that is already running finishes first, and no later Fire finds
  // this session.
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

namespace vi_connector {

int VIConnector::SocketConnect(std::string operationId, std::string address, std::uint16_t port, int& socketFd) {
  ProcessState::instance().record("SocketConnect", operationId);
  // The guard counts this call as in progress until return and fixes which releases it honours.
  const SocketScripts::InProgress counted;
  // The descriptor stays -1 on each path that does not set it.
  socketFd = -1;
  // The host without brackets is used for the script lookup, the grant check and the lookup of
  // addresses.
  const std::string host = withoutBrackets(address);
  // The log shows no user part that a caller left in the host.
  const std::string call = "SocketConnect " + edge_url::without_credentials(host) + " " + std::to_string(port);
  if (const auto script = SocketScripts::instance().find(operationId, host, port)) {
    SocketScripts::instance().wait(*script, counted);
    // A script without a result code only delays or holds, and the call then goes on to the normal
    // check. A script that has one returns its socketFd as it stands.
    if (script->resultCode) {
      socketFd = script->socketFd;
      return logged(call.c_str(), operationId, *script->resultCode);
    }
  }
  // No lock of the session is held while connecting.
  const auto permission = session_->socketPermission(operationId, host, port);
  if (permission.resultCode != SocketConnectEstablished) return logged(call.c_str(), operationId, permission.resultCode);
  // The real connect uses the time-out from the grant.
  const OpenedSocket opened = openSocket(host, port, permission.timeout);
  socketFd = opened.socketFd;
  return logged(call.c_str(), operationId, opened.resultCode);
}

}  // namespace vi_connector
