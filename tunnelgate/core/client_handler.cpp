/*
 * Runs the accepting side of the gateway. wait_for_new_client polls the listening socket once and
 * joins ended threads. add_new_client then accepts the connection and starts a Client_worker on
 * the shared Worker_threads. Workers live in m_workers, and finished ones are pruned when the list
 * reaches m_max_clients. If the list is still full, the longest-idle worker is evicted once it has
 * idled for the idle time-out; otherwise the client gets the too-many-clients reply. The waiting
 * log lines are thinned to one per quiet stretch of polls.
 */
#include "tunnelgate/core/client_handler.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <utility>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

namespace {

// Used when os_get_max_pipe_size returns a negative value.
constexpr int default_max_pipe_size = 1048576;
// With 50, a quiet loop logs once every 51 polls: the counter climbs from 0 to 50 and the call
// that finds it at 50 logs and resets it.
constexpr std::uint8_t message_interval = 50;
// How long a thread whose client has gone waits for the next one.
constexpr std::chrono::seconds thread_keeps_waiting{2};

}  // namespace

Client_handler::Client_handler(Https_backend_connector& backend_connector, Event_detector& event_detector,
                               Communicator& communicator, Diagnostic_manager& diagnostic_manager,
                               std::uint8_t max_clients, System_calls& system_calls, std::int64_t idle_timeout_s)
    : m_backend_connector(backend_connector),
      m_event_detector(event_detector),
      m_communicator(communicator),
      m_diagnostic_manager(diagnostic_manager),
      m_max_clients(max_clients),
      m_max_pipe_size(system_calls.os_get_max_pipe_size()),
      m_threads(thread_keeps_waiting),
      m_system_calls(system_calls),
      m_idle_timeout_s(idle_timeout_s) {
  if (m_max_pipe_size < 0) m_max_pipe_size = default_max_pipe_size;
}

bool Client_handler::wait_for_new_client(const Simple_socket& server_socket, bool suspended) {
  const int fd = server_socket.get_socket().get_fd();
  // A listening socket without a descriptor is a general error; the caller sees no client.
  if (fd == -1) {
    m_diagnostic_manager.set_general_error_code(1);
    return false;
  }
  log_waiting_message_from_time_to_time(suspended);
  m_last_event = m_event_detector.poll_for_new_connections(fd);
  // Ended threads are joined after every poll, whether a connection is pending or not.
  m_threads.join_ended();
  if (m_last_event != Poll_action::nothing) {
    TG_INFO("Got event from poll: %d = %s", static_cast<int>(m_last_event), action_to_string(m_last_event));
  }
  // Only a read event means a connection is pending; errors and hang-ups are just logged.
  return m_last_event == Poll_action::read;
}

void Client_handler::log_waiting_message_from_time_to_time(bool suspended) {
  if (suspended) {
    if (m_suspended_message_counter >= message_interval) {
      TG_INFO("Waiting for 'Resume operation' ...");
      m_suspended_message_counter = 0;
    } else {
      ++m_suspended_message_counter;
    }
    return;
  }
  // Any event other than nothing logs at once and restarts the count. That includes the initial
  // error state, so the first call always logs.
  if (m_last_event == Poll_action::nothing && m_waiting_message_counter < message_interval) {
    ++m_waiting_message_counter;
  } else {
    TG_INFO("Waiting for new client ...");
    m_waiting_message_counter = 0;
  }
}

void Client_handler::add_new_client(Simple_socket& server_socket, Client_worker worker) {
  Network_socket client_socket = server_socket.accept_client();
  // Pruning runs only at the limit, and before the accept result is checked.
  if (m_workers.size() >= m_max_clients) remove_inactive_clients();
  if (client_socket.get_fd() == -1) {
    TG_WARN("Got invalid socket for client attempting to connect!");
    return;
  }
  TG_INFO("Currently serving %s clients", std::to_string(count_active_clients()).c_str());
  TG_INFO("New client requested connection.");
  // Three-way choice: take a free slot, free one by evicting an idle worker, or refuse the client.
  if (m_workers.size() < m_max_clients) {
    start_worker(std::move(client_socket), worker);
  } else if (remove_oldest_idle_connection()) {
    TG_INFO("Oldest idle connection removed.");
    start_worker(std::move(client_socket), worker);
  } else {
    TG_INFO("No idle connections to remove.");
    TG_INFO("Too many clients, client not added.");
    // The refused client is not listed; whether the reply was sent is ignored.
    m_communicator.send_message(client_socket, Http_reply::too_many_clients);
  }
}

void Client_handler::start_worker(Network_socket client_socket, Client_worker& worker) {
  TG_INFO("Starting a new client worker thread for socket fd: %s", std::to_string(client_socket.get_fd()).c_str());
  auto diagnostic_data = m_diagnostic_manager.get_client_diagnostic_data();
  // Only a worker whose job was handed to a thread enters the list.
  if (worker.start(std::move(client_socket), std::move(diagnostic_data), m_backend_connector, m_max_pipe_size,
                   m_idle_timeout_s, m_threads)) {
    m_workers.push_back(std::move(worker));
  }
}

std::size_t Client_handler::client_count() {
  remove_inactive_clients();
  return m_workers.size();
}

void Client_handler::remove_inactive_clients() {
  // Drops every worker whose serve_client has returned.
  std::erase_if(m_workers, [](Client_worker& worker) { return !worker.thread_active(); });
  TG_DEBUG("Client amount after removal: %d", static_cast<int>(m_workers.size()));
}

bool Client_handler::remove_oldest_idle_connection() {
  if (m_workers.empty()) return false;
  // Each time point is read once: the workers move them on meanwhile, and a
  // sort whose keys change under it has no consistent order.
  std::vector<std::int64_t> latest(m_workers.size());
  for (std::size_t i = 0; i < m_workers.size(); ++i) latest[i] = m_workers[i].get_time_point_latest_data_transfer();
  std::vector<std::size_t> order(m_workers.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort runs on the snapshot. Times 30, 10, 20 give order 1, 2, 0, and equal times
  // keep their list order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return latest[a] < latest[b]; });
  std::vector<Client_worker> sorted;
  sorted.reserve(m_workers.size());
  for (const std::size_t index : order) sorted.push_back(std::move(m_workers[index]));
  // The list stays sorted oldest-first even when nothing is evicted below.
  m_workers = std::move(sorted);

  // Seconds to nanoseconds: a 300 s limit is 300,000,000,000.
  const std::int64_t idle_limit = m_idle_timeout_s * 1000000000;
  // Only the oldest worker is checked, because no other can have idled longer. One idle exactly
  // for the limit is evicted.
  if (m_system_calls.get_current_time() - latest[order.front()] < idle_limit) return false;
  TG_INFO("Removing oldest idle client.");
  // Erases the handle. If that was the worker's last copy, the worker's destructor stops its loop
  // and waits for its thread.
  m_workers.erase(m_workers.begin());
  return true;
}

// Counts without pruning, so the logged number can be below the list size.
std::size_t Client_handler::count_active_clients() {
  return static_cast<std::size_t>(
      std::count_if(m_workers.begin(), m_workers.end(), [](Client_worker& worker) { return worker.thread_active(); }));
}

}  // namespace tunnel_gate
