/*
 * Carries one client from accept to tunnel end. start hands serve_client to a Worker_threads slot
 * and keeps its future. serve_client waits for the CONNECT request, has Client_authenticator judge
 * it, reports the start to the diagnostic record and, when connected, runs the poll-and-execute
 * loop of run_tunnel. m_running is shared with the CONNECT wait and the loop, so the destructor's
 * store of 0 ends both before it waits on the future. thread_active and
 * get_time_point_latest_data_transfer are called by the handler while the job runs.
 */
#include "tunnelgate/core/client_worker_impl.h"

#include <algorithm>
#include <string>
#include <utility>

#include "proxy_support/network_utils.h"
#include "tunnelgate/core/client_authenticator.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

Client_worker_impl::Client_worker_impl(int poll_timeout_ms, System_calls& system_calls,
                                       std::uint64_t incomplete_timeout_ms, std::int64_t accept_time)
    : m_system_calls(system_calls),
      m_signal_handler(std::make_shared<Signal_handler>()),
      m_event_detector(std::make_shared<Event_detector>(system_calls, poll_timeout_ms)),
      m_tunnel(std::make_shared<Tunnel>(system_calls)),
      m_communicator(std::make_shared<Communicator>(system_calls)),
      m_parser(std::make_shared<Https_protocol>()),
      m_incomplete_timeout_ms(incomplete_timeout_ms),
      m_accept_time(accept_time) {}

// Clearing m_running first lets the wait below end instead of lasting as long as the client stays.
Client_worker_impl::~Client_worker_impl() {
  m_running = 0;
  if (m_worker_result.valid()) m_worker_result.wait();
  TG_DEBUG("Client thread closed.");
}

bool Client_worker_impl::start(Network_socket client_socket, std::shared_ptr<Client_diagnostic_data> diagnostic_data,
                               Https_backend_connector& backend_connector, int max_pipe_size,
                               std::int64_t idle_timeout_s, Worker_threads& threads) {
  m_diagnostic_data = std::move(diagnostic_data);
  // The job is copied into the thread's slot: it holds the socket shared.
  auto socket = std::make_shared<Network_socket>(std::move(client_socket));
  try {
    m_worker_result = threads.run([this, socket, &backend_connector, max_pipe_size, idle_timeout_s] {
      return serve_client(std::move(*socket), backend_connector, max_pipe_size, idle_timeout_s);
    });
  } catch (...) {
    TG_WARN("Could not start client thread due to exception.");
    return false;
  }
  return true;
}

bool Client_worker_impl::thread_active() {
  if (!m_worker_result.valid()) return false;
  // A zero wait makes this a non-blocking check of whether serve_client has returned.
  return m_worker_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::int64_t Client_worker_impl::get_time_point_latest_data_transfer() {
  if (m_diagnostic_data) return m_diagnostic_data->get_latest_data_transfer();
  // Without a record, the later of the accept time and the tunnel's latest transfer is used:
  // accept at 100 and latest_transfer 250 give 250.
  return std::max(m_accept_time, m_tunnel ? m_tunnel->latest_transfer() : 0);
}

bool Client_worker_impl::keep_running() {
  // Stops on the shared flag or when the signal handler asks to suspend or terminate; any other
  // action keeps going.
  if (m_running.load() == 0 || !m_signal_handler) return false;
  const Signal_handler::Action action = m_signal_handler->get_action();
  return action != Signal_handler::suspend && action != Signal_handler::terminate;
}

void Client_worker_impl::display_connect_duration() {
  TG_INFO("Time until CONNECT message arrived: %d ms",
          static_cast<int>((m_system_calls.get_current_time() - m_accept_time) / 1000000));
}

bool Client_worker_impl::serve_client(Network_socket client_socket, Https_backend_connector& backend_connector,
                                      int max_pipe_size, std::int64_t idle_timeout_s) {
  Connect_request request;
  Backend_connection connection;
  if (!m_signal_handler || !m_communicator || !m_parser || !m_event_detector) {
    TG_WARN("[Unknown] Got nullptr(s)! Signal_handler: %d, parser: %d, communicator: %d, event_detector: %d",
            m_signal_handler ? 1 : 0, m_parser ? 1 : 0, m_communicator ? 1 : 0, m_event_detector ? 1 : 0);
    return false;
  }
  // Called on the worker's own thread before any wait.
  m_signal_handler->prepare_thread(m_system_calls);
  TG_INFO("New client added with socket fd: %s", std::to_string(client_socket.get_fd()).c_str());
  bool connected = false;
  if (!m_parser->init_parser()) {
    TG_ERROR("Parser init failed.");
  } else {
    const std::string message = Client_authenticator::read_connect_msg(
        client_socket, *m_event_detector, *m_communicator, m_incomplete_timeout_ms, m_system_calls, m_running);
    // An empty message covers time-out, stream end, poll error and shutdown. read_connect_msg has
    // already attempted a reply where it sends one.
    if (message.empty()) {
      TG_INFO("Cannot respond to client due to socket error.");
    } else {
      display_connect_duration();
      request = m_parser->parse_message(message);
      // evaluate sends the reply; only the connected status leads on to the tunnel.
      connection = Client_authenticator::evaluate(client_socket, *m_communicator, backend_connector, request);
      connected = connection.status == Connection_status::connected;
    }
  }
  // The start is reported for every client that got a thread. A client whose request never arrived
  // is reported with the default-built request.
  if (m_diagnostic_data) {
    m_diagnostic_data->report_connection_start(request, m_system_calls.get_current_time(), connected);
  } else {
    TG_WARN("m_client_diag_data is nullptr before tunnel start");
  }
  bool result = false;
  if (connected) {
    const int fd = client_socket.get_fd();
    TG_INFO("Connected client with OID %s, IP %s and port %u to tunnelgate on IP %s, on port %u",
            request.oid.c_str(), Network_utils::get_remote_ip_by_fd(fd).c_str(),
            static_cast<unsigned>(Network_utils::get_remote_port_by_fd(fd)), Network_utils::get_ip_by_fd(fd).c_str(),
            static_cast<unsigned>(Network_utils::get_port_by_fd(fd)));
    result = run_tunnel(std::move(client_socket), std::move(connection.backend_socket), max_pipe_size,
                        idle_timeout_s);
  }
  if (m_diagnostic_data) {
    m_diagnostic_data->report_connection_end();
  } else {
    TG_WARN("m_client_diag_data is nullptr after tunnel end");
  }
  // True only when the tunnel was initialised and its loop ran to its end.
  return result;
}

bool Client_worker_impl::run_tunnel(Network_socket client_socket, Network_socket backend_socket, int max_pipe_size,
                                    std::int64_t idle_timeout_s) {
  if (!m_tunnel || !m_event_detector) {
    TG_WARN("Got nullptr(s)! Tunnel: %d, event_detector: %d", m_tunnel ? 1 : 0, m_event_detector ? 1 : 0);
    return false;
  }
  if (!m_tunnel->init_tunnel(std::move(client_socket), std::move(backend_socket), m_diagnostic_data, max_pipe_size,
                             idle_timeout_s * 1000000000)) {
    TG_WARN("Https tunnel init failed.");
    return false;
  }
  TG_INFO("Starting https tunnel for client.");
  while (m_tunnel->is_open()) {
    const auto requests = m_tunnel->get_relevant_events();
    // Checked before and after the poll, so a suspend or shutdown during a poll time-out is seen
    // before any event runs.
    if (!keep_running()) {
      TG_DEBUG("Closing client's tunnel.");
      break;
    }
    std::map<int, Poll_action> events;
    if (requests.empty()) {
      // Still open with nothing to poll for: a socket that only has to drain
      // what it holds to send.
      m_event_detector->pause();
    } else {
      events = m_event_detector->get_events(requests);
    }
    if (!keep_running()) break;
    // execute also runs with an empty map, after a pause or a quiet poll, so the tunnel can act on
    // its own state.
    m_tunnel->execute(events);
  }
  // Reached on every exit from the loop, including a suspend or shutdown.
  m_tunnel->close();
  TG_INFO("Https tunnel closed for client.");
  return true;
}

}  // namespace tunnel_gate
