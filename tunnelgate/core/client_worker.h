// The handle of one client's worker that the client handler keeps in its
// list; copies share the worker.
#pragma once

#include <cstdint>
#include <memory>

#include "tunnelgate/core/client_worker_impl.h"

namespace tunnel_gate {

class Client_worker {
 public:
  Client_worker(int poll_timeout_ms, System_calls& system_calls, std::uint64_t incomplete_timeout_ms,
                std::int64_t accept_time);
  // A handle over a given worker (tests).
  explicit Client_worker(std::shared_ptr<Client_worker_impl> impl);
  virtual ~Client_worker() = default;
  Client_worker(const Client_worker&) = default;
  Client_worker& operator=(const Client_worker&) = default;
  Client_worker(Client_worker&&) = default;
  Client_worker& operator=(Client_worker&&) = default;

  bool start(Network_socket client_socket, std::shared_ptr<Client_diagnostic_data> diagnostic_data,
             Https_backend_connector& backend_connector, int max_pipe_size, std::int64_t idle_timeout_s,
             Worker_threads& threads);
  bool thread_active();
  std::int64_t get_time_point_latest_data_transfer();

 private:
  std::shared_ptr<Client_worker_impl> m_impl;
};

}  // namespace tunnel_gate
