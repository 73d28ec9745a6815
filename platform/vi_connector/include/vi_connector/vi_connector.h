// Stand-in for the platform's VI connector library (libVIConnectorShared).
//
// One VIConnector is one session with the VI layer. Its answers come from the
// JSON file named by VI_CONNECTOR_CONFIG, read at every Start (see the README
// beside this library), or from the test controls of vi_connector/testing.h.
// Nothing is granted that the file does not list.
//
// Callbacks run on one thread per connector, never on the caller's. The
// destructor stops and joins that thread and drops undelivered answers: once
// it has returned, no callback reaches the owner. Every call may come from
// several threads at once. Destroying a connector from one of its own
// callbacks is not allowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "vi_connector/invocation_url_result.h"
#include "vi_connector/session_status.h"
#include "vi_connector/socket_connect_result.h"
#include "vi_connector/vi_pub_sub_callback_if.h"
#include "vi_connector/vi_service_controller_callback_if.h"
#include "vi_connector/vi_session_callback_if.h"

namespace vi_connector {

class ConnectorSession;

class VIConnector {
 public:
  // Both callbacks may be null; a session callback must outlive the connector.
  VIConnector(VISessionCallbackIf* sessionCallback, VIPubSubCallbackIf* pubSubCallback);
  ~VIConnector();
  VIConnector(const VIConnector&) = delete;
  VIConnector& operator=(const VIConnector&) = delete;

  // Starts a session (again after Stop) and answers the status it reached:
  // SessionStatusStarted, SessionStatusStarting or SessionStatusRefused.
  int Start();
  // Ends the session: answers 0 and goes to SessionStatusIdle.
  int Stop();
  // The current SessionStatus, without side effects.
  int GetSessionStatus();
  // Answers 0 when accepted; the answer arrives later as one
  // VISCInvocationURL with the same operation id. A null callback is refused
  // (non-zero) and gets no answer.
  int GetInvocationUrl(std::string operationId, VIServiceControllerCallbackIf* callback);
  // Opens a TCP connection for the operation to the address (IPv6 without
  // brackets) and port, if the file lists that triple and the session is
  // started; answers a SocketConnectResult. With SocketConnectEstablished,
  // socketFd is a connected, blocking, close-on-exec socket that the caller
  // owns; otherwise -1. Calls run at once, none waits for another's connect.
  int SocketConnect(std::string operationId, std::string address, std::uint16_t port, int& socketFd);

 private:
  std::shared_ptr<ConnectorSession> session_;
};

}  // namespace vi_connector
