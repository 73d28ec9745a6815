/*
 * Gives the program and its workers access to the VI session, which is held by a shared
 * implementation object. Initializing starts the session and succeeds only on the started status.
 * Each client request asks the implementation for a socket for its operation id, address and port.
 * Closing stops the session.
 */
#include "tunnelgate/backend/https_backend_connector.h"

#include <fcntl.h>

#include "tunnelgate/backend/vi_session_status.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

Https_backend_connector::Https_backend_connector(System_calls& system_calls, std::chrono::milliseconds start_timeout)
    : m_system_calls(system_calls), m_impl(std::make_shared<Https_backend_connector_impl>(start_timeout)) {}

bool Https_backend_connector::initialize_backend_connection() {
  TG_DEBUG("Backend connection type: VI-Connector");
  if (!m_impl) return false;
  const int status = m_impl->start();
  TG_INFO("Received connection status: %d = %s", status, vi_session_status_name(status));
  return status == Vi_session_status::started;
}

Backend_connection Https_backend_connector::connect_client_to_backend(const Connect_request& request) {
  Backend_connection connection;
  if (!m_impl) return connection;
  int socket_fd = -1;
  const int code = m_impl->socket_connect(request.oid, request.address, request.port, socket_fd);
  TG_DEBUG("Socket connect returned: %d", code);
  // The socket is wrapped before the code is checked, so a descriptor handed back with any code is
  // owned by the result and closed with it.
  connection.backend_socket = Network_socket(socket_fd);
  // A zero code without a descriptor is not a success: it falls through to the failure branch and
  // is logged as "0 = Conn.Established".
  if (code == 0 && socket_fd != -1) {
    // The relay splices without ever blocking; a blocking backend socket
    // would hold its worker inside splice, out of reach of the action.
    const int flags = m_system_calls.os_fcntl(socket_fd, F_GETFL, 0);
    if (flags == System_calls::error_value ||
        m_system_calls.os_fcntl(socket_fd, F_SETFL, flags | O_NONBLOCK) == System_calls::error_value) {
      TG_WARN("Could not make the backend socket non-blocking!");
      // The socket is closed here rather than handed over, so a socket that could not be made
      // non-blocking never reaches the relay, and the status stays failed.
      connection.backend_socket.shutdown_and_close();
      return connection;
    }
    connection.status = Connection_status::connected;
  } else if (code == 5) {
    connection.status = Connection_status::not_allowed;
    TG_INFO("Connection failed: not_allowed");
  } else {
    TG_WARN("Connection failed: %d = %s", code, socket_connect_result_name(code));
  }
  return connection;
}

void Https_backend_connector::close_connection() {
  TG_INFO("Closing VI-session.");
  if (m_impl) m_impl->stop();
}

}  // namespace tunnel_gate
