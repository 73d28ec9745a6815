// Keeps the list of client workers and the client limit: accepts each
// pending connection and serves it, makes room by evicting the longest-idle
// client, or refuses it with 503.
#pragma once

#include <cstdint>
#include <vector>

#include "proxy_support/diagnostic_manager.h"
#include "tunnelgate/backend/https_backend_connector.h"
#include "tunnelgate/communicator/communicator.h"
#include "tunnelgate/communicator/event_detector.h"
#include "tunnelgate/communicator/poll_action.h"
#include "tunnelgate/communicator/simple_socket.h"
#include "tunnelgate/communicator/system_calls.h"
#include "tunnelgate/core/client_worker.h"
#include "tunnelgate/core/worker_threads.h"

namespace tunnel_gate {

class Client_handler {
 public:
  Client_handler(Https_backend_connector& backend_connector, Event_detector& event_detector,
                 Communicator& communicator, Diagnostic_manager& diagnostic_manager, std::uint8_t max_clients,
                 System_calls& system_calls, std::int64_t idle_timeout_s);
  virtual ~Client_handler() = default;
  Client_handler(const Client_handler&) = delete;
  Client_handler& operator=(const Client_handler&) = delete;

  // One poll of the listening socket: true when a connection is pending.
  virtual bool wait_for_new_client(const Simple_socket& server_socket, bool suspended);
  virtual void add_new_client(Simple_socket& server_socket, Client_worker worker);
  // Removes the finished workers first.
  virtual std::size_t client_count();

 private:
  void remove_inactive_clients();
  bool remove_oldest_idle_connection();
  std::size_t count_active_clients();
  void log_waiting_message_from_time_to_time(bool suspended);
  void start_worker(Network_socket client_socket, Client_worker& worker);

  Https_backend_connector& m_backend_connector;
  Event_detector& m_event_detector;
  Communicator& m_communicator;
  Diagnostic_manager& m_diagnostic_manager;
  const std::uint8_t m_max_clients;
  int m_max_pipe_size;
  // Before the workers: a worker waits for its job on these threads.
  Worker_threads m_threads;
  std::vector<Client_worker> m_workers;
  System_calls& m_system_calls;
  Poll_action m_last_event = Poll_action::error;
  std::uint8_t m_suspended_message_counter = 50;
  std::uint8_t m_waiting_message_counter = 50;
  const std::int64_t m_idle_timeout_s;
};

}  // namespace tunnel_gate
