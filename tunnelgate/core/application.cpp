/*
 * Builds and runs the tunnelgate process. The constructor wires every component over one
 * System_calls object. init() brings the components up in a fixed order and maps the first fatal
 * failure to an exit code. start() runs the accept loop on the calling thread, comparing the
 * signal handler's action with m_last_action so that each change is handled once by
 * react_to_signals. Suspend and terminate close the backend connection and wait for client workers
 * to finish, and a resume reopens it.
 */
#include "tunnelgate/core/application.h"

#include <stdlib.h>

#include <thread>
#include <utility>

#include "proxy_support/network_utils.h"
#include "tunnelgate/communicator/listen_host.h"
#include "tunnelgate/core/client_worker.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

// Passed to both the health client and the diagnostic client as their second timeout, next to the
// client timeout converted to milliseconds.
constexpr milliseconds second_timeout{10000};
// Interval between client-count checks in wait_for_clients_to_terminate.
constexpr milliseconds wait_step{100};

// The whole endpoint from the environment, so that a deployment (or a test)
// can move it; the default keeps the fixed port.
std::string endpoint_from_environment(const char* variable, const char* fallback) {
  // secure_getenv answers null in secure-execution mode, for example under setuid, which falls
  // back like an unset variable. An empty value also falls back, so TG_HEALTH_CONNECTOR_TARGET=""
  // still yields "localhost:8005".
  const char* value = ::secure_getenv(variable);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// Also records the host in Network_utils, a side effect that happens while m_server_socket is
// being constructed.
std::string listen_host() {
  std::string host = listen_host_from_environment();
  Network_utils::set_own_host_name(host);
  return host;
}

}  // namespace

// Delegates to the full constructor with the production System_calls and Https_protocol.
Application::Application(std::uint16_t port, std::uint8_t max_clients, std::chrono::nanoseconds client_timeout,
                         int poll_timeout_ms, std::int64_t idle_timeout_s, std::int64_t incomplete_timeout_ms)
    : Application(port, max_clients, client_timeout, poll_timeout_ms, idle_timeout_s, incomplete_timeout_ms,
                  std::make_unique<System_calls>(), std::make_unique<Https_protocol>()) {}

// Members are built in their declaration order in application.h. That order puts m_system_calls
// and the three signal handlers ahead of every member that keeps a reference to them. Reordering
// the declarations would hand those members a reference through a still-empty pointer or into an
// unbuilt object.
Application::Application(std::uint16_t port, std::uint8_t max_clients, std::chrono::nanoseconds client_timeout,
                         int poll_timeout_ms, std::int64_t idle_timeout_s, std::int64_t incomplete_timeout_ms,
                         std::unique_ptr<System_calls> system_calls, std::unique_ptr<Https_protocol> parser)
    : m_health_endpoint(endpoint_from_environment("TG_HEALTH_CONNECTOR_TARGET", "localhost:8005")),
      m_diagnostics_endpoint(endpoint_from_environment("TG_DIAGNOSTICS_TARGET", "localhost:4712")),
      m_client_timeout(client_timeout),
      m_poll_timeout_ms(poll_timeout_ms),
      m_system_calls(std::move(system_calls)),
      m_communicator(*m_system_calls),
      m_health_client(m_health_endpoint, m_health_signal_handler, duration_cast<milliseconds>(client_timeout),
                      second_timeout, m_registration_name),
      m_diagnostic_client(m_diagnostics_endpoint, m_diagnostic_signal_handler,
                          duration_cast<milliseconds>(client_timeout), second_timeout, m_data_identifier),
      m_diagnostic_manager(*m_system_calls),
      m_backend_connector(*m_system_calls),
      m_event_detector(*m_system_calls, poll_timeout_ms),
      m_parser(std::move(parser)),
      m_server_socket(*m_system_calls, port, max_clients, -1, listen_host()),
      m_client_handler(m_backend_connector, m_event_detector, m_communicator, m_diagnostic_manager, max_clients,
                       *m_system_calls, idle_timeout_s),
      m_incomplete_timeout_ms(incomplete_timeout_ms) {}

// Stops at the first fatal step: 50 for signal handling, 60 for the backend connection, 55 for the
// parser, 65 for the server socket. The health and diagnostic clients may fail without stopping
// the boot.
int Application::init() {
  // Signal handling starts from normal_operation, the same value m_last_action starts from, so the
  // first loop pass sees no change.
  if (!m_signal_handler.init(*m_system_calls, Signal_handler::normal_operation)) {
    TG_ERROR("Could not set up signal handling!");
    return 50;
  }
  if (!m_backend_connector.initialize_backend_connection()) {
    TG_ERROR("Could not start VI session!");
    return 60;
  }
  TG_INFO("Connection established to VI connector.");
  if (!m_parser->init_parser()) {
    TG_ERROR("Could not initialize parser for connect message!");
    return 55;
  }
  const int server_fd = m_server_socket.get_socket().get_fd();
  if (!m_server_socket.initialize()) {
    TG_ERROR("Could not initialize server socket!");
    TG_INFO("Opening tunnelgate port on IP %s, on port %u failure", Network_utils::get_ip_by_fd(server_fd).c_str(),
            static_cast<unsigned>(Network_utils::get_port_by_fd(server_fd)));
    return 65;
  }
  // Read again after initialize, because initialize installs a new listening descriptor.
  const int listening_fd = m_server_socket.get_socket().get_fd();
  TG_INFO("Opening tunnelgate port on IP %s, on port %u success", Network_utils::get_ip_by_fd(listening_fd).c_str(),
          static_cast<unsigned>(Network_utils::get_port_by_fd(listening_fd)));
  if (m_health_client.init()) {
    TG_DEBUG("Started thread for health client.");
  } else {
    TG_WARN("Could not start thread for health client!");
    // Only a health client failure is recorded in the diagnostic manager; a diagnostic client
    // failure below is just logged.
    m_diagnostic_manager.set_health_server_error_code();
  }
  if (m_diagnostic_client.init()) {
    TG_DEBUG("Started thread for diagnostic client.");
  } else {
    TG_WARN("Could not start thread for diagnostic client!");
  }
  TG_INFO("Application tunnelgate Boot Completed");
  return 0;
}

// On each pass the loop first handles a changed signal action. Otherwise it waits for a
// connection, telling the wait whether the program is suspended. It returns only when
// react_to_signals answers true, which happens only for terminate.
void Application::start() {
  for (;;) {
    // Stamped on every pass, including passes that only handle a signal.
    m_health_client.main_loop_time.store(m_system_calls->get_current_time());
    if (m_signal_handler.get_action() != m_last_action) {
      if (react_to_signals(false)) return;
      continue;
    }
    const bool suspended = m_last_action == Signal_handler::suspend;
    // A false answer means no connection was taken up, so the pass only checks for signals.
    if (!m_client_handler.wait_for_new_client(m_server_socket, suspended)) {
      if (react_to_signals(true)) return;
      continue;
    }
    if (suspended) {
      TG_INFO("Not allowed to accept new clients while preparing for shutdown.");
      // While suspended, a pending client is accepted and dropped at once; the Network_socket
      // closes it when it leaves scope.
      Network_socket refused = m_server_socket.accept_client();
    } else {
      Client_worker worker(m_poll_timeout_ms, *m_system_calls, static_cast<std::uint64_t>(m_incomplete_timeout_ms),
                           m_system_calls->get_current_time());
      m_client_handler.add_new_client(m_server_socket, std::move(worker));
    }
    if (react_to_signals(false)) return;
  }
}

// m_last_action is updated before acting, so an action is handled only once even if handling it
// takes long. The earlier action decides what normal_operation does: suspend followed by
// normal_operation reconnects the backend, while diagnostic_request followed by normal_operation
// does nothing.
bool Application::react_to_signals(bool /*no_pending_connection*/) {
  const int action = m_signal_handler.get_action();
  if (action == m_last_action) return false;
  const int former = m_last_action;
  m_last_action = action;
  switch (action) {
    case Signal_handler::normal_operation:
      // Only a resume from suspend has anything to restart; after a
      // diagnostic request the loop simply goes on. Only terminate ends it.
      if (former == Signal_handler::suspend) resume_normal_operation();
      return false;
    case Signal_handler::diagnostic_request:
      // The request is confirmed before the diagnostic data is gathered and handed to the
      // diagnostic client.
      m_signal_handler.confirm_diagnostic_request();
      m_diagnostic_client.provide_data(m_diagnostic_manager.get_diagnostic_info());
      return false;
    case Signal_handler::suspend:
      if (wait_for_clients_to_terminate()) {
        // The health client is acknowledged only when every client finished in time. Otherwise
        // only an error is logged, and the loop goes on in the suspended state.
        m_health_client.acknowledge_request(true);
      } else {
        TG_ERROR("Clients didn't terminate in time!");
      }
      return false;
    case Signal_handler::terminate:
      // Terminate ends the loop whether or not the clients finished.
      wait_for_clients_to_terminate();
      return true;
    default:
      return false;
  }
}

// Reopens the backend connection that was closed during suspend. On failure it answers true
// without acknowledging the health client. On success the health client is told the suspend is
// over.
bool Application::resume_normal_operation() {
  if (!m_backend_connector.initialize_backend_connection()) {
    TG_ERROR("Cannot resume normal operation: cannot re-connect to VI Connector!");
    return true;
  }
  TG_DEBUG("Start accepting clients again.");
  m_health_client.acknowledge_request(false);
  return false;
}

// Closes the backend connection first, then checks the client count every 100 ms for at most
// m_client_timeout. With a 250 ms timeout the count is checked with 250, 150 and 50 ms left, and
// the last sleep is followed by no check. A zero timeout answers false without checking at all.
bool Application::wait_for_clients_to_terminate() {
  m_backend_connector.close_connection();
  TG_DEBUG("Waiting for all client threads to terminate");
  for (auto rest = m_client_timeout; rest > std::chrono::nanoseconds::zero(); rest -= wait_step) {
    if (m_client_handler.client_count() == 0) {
      TG_INFO("All client threads terminated");
      return true;
    }
    // sleep_for resumes after a signal for the time that is left.
    std::this_thread::sleep_for(wait_step);
  }
  TG_WARN("Client threads did not terminate in time!");
  return false;
}

// Closes the backend connection and the listening socket, then shuts down the health client and
// the diagnostic client.
void Application::shutdown() {
  m_backend_connector.close_connection();
  m_server_socket.close_socket();
  m_health_client.shutdown();
  m_diagnostic_client.shutdown();
}

}  // namespace tunnel_gate
