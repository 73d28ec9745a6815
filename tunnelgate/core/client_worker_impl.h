// Serves one accepted client on a thread of its own: waits for its CONNECT
// request, has it judged, and relays its tunnel until the tunnel closes or
// the process suspends or ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>

#include "proxy_support/client_diagnostic_data.h"
#include "proxy_support/signal_handler.h"
#include "tunnelgate/backend/https_backend_connector.h"
#include "tunnelgate/communicator/communicator.h"
#include "tunnelgate/communicator/event_detector.h"
#include "tunnelgate/communicator/network_socket.h"
#include "tunnelgate/communicator/system_calls.h"
#include "tunnelgate/core/https_protocol.h"
#include "tunnelgate/core/tunnel.h"
#include "tunnelgate/core/worker_threads.h"

namespace tunnel_gate {

class Client_worker_impl {
 public:
  Client_worker_impl(int poll_timeout_ms, System_calls& system_calls, std::uint64_t incomplete_timeout_ms,
                     std::int64_t accept_time);
  // Ends the relay loop and the CONNECT wait (within one poll time-out) and
  // waits for serve_client to return.
  virtual ~Client_worker_impl();
  Client_worker_impl(const Client_worker_impl&) = delete;
  Client_worker_impl& operator=(const Client_worker_impl&) = delete;

  // Serves the client on one of the threads. The backend connector and the
  // threads must outlive the worker. A tunnel with one direction ended that
  // moves nothing for `idle_timeout_s` ends.
  virtual bool start(Network_socket client_socket, std::shared_ptr<Client_diagnostic_data> diagnostic_data,
                     Https_backend_connector& backend_connector, int max_pipe_size, std::int64_t idle_timeout_s,
                     Worker_threads& threads);
  // True until serve_client has returned.
  virtual bool thread_active();
  // The record's latest transfer; without a record the worker's own: its
  // accept time, then every write of its tunnel.
  virtual std::int64_t get_time_point_latest_data_transfer();

 private:
  bool serve_client(Network_socket client_socket, Https_backend_connector& backend_connector, int max_pipe_size,
                    std::int64_t idle_timeout_s);
  bool run_tunnel(Network_socket client_socket, Network_socket backend_socket, int max_pipe_size,
                  std::int64_t idle_timeout_s);
  void display_connect_duration();
  bool keep_running();

  std::atomic<int> m_running{1};
  std::future<bool> m_worker_result;
  System_calls& m_system_calls;
  std::shared_ptr<Signal_handler> m_signal_handler;
  std::shared_ptr<Event_detector> m_event_detector;
  std::shared_ptr<Tunnel> m_tunnel;
  std::shared_ptr<Communicator> m_communicator;
  std::shared_ptr<Https_protocol> m_parser;
  std::shared_ptr<Client_diagnostic_data> m_diagnostic_data;
  const std::uint64_t m_incomplete_timeout_ms;
  const std::int64_t m_accept_time;
};

}  // namespace tunnel_gate
