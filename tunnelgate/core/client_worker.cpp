/*
 * Forwards each call of the handle to the shared Client_worker_impl. Copies of a handle share one
 * impl, which is destroyed with the last copy. A handle without an impl logs a warning and answers
 * false or time point 0. Such a worker never starts and counts as inactive.
 */
#include "tunnelgate/core/client_worker.h"

#include <utility>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

Client_worker::Client_worker(int poll_timeout_ms, System_calls& system_calls, std::uint64_t incomplete_timeout_ms,
                             std::int64_t accept_time)
    : m_impl(std::make_shared<Client_worker_impl>(poll_timeout_ms, system_calls, incomplete_timeout_ms,
                                                  accept_time)) {}

Client_worker::Client_worker(std::shared_ptr<Client_worker_impl> impl) : m_impl(std::move(impl)) {}

bool Client_worker::start(Network_socket client_socket, std::shared_ptr<Client_diagnostic_data> diagnostic_data,
                          Https_backend_connector& backend_connector, int max_pipe_size,
                          std::int64_t idle_timeout_s, Worker_threads& threads) {
  if (!m_impl) {
    TG_WARN("No worker implementation available!");
    return false;
  }
  return m_impl->start(std::move(client_socket), std::move(diagnostic_data), backend_connector, max_pipe_size,
                       idle_timeout_s, threads);
}

bool Client_worker::thread_active() {
  if (!m_impl) {
    TG_WARN("No worker implementation available, hence no active thread.");
    return false;
  }
  return m_impl->thread_active();
}

std::int64_t Client_worker::get_time_point_latest_data_transfer() {
  if (!m_impl) {
    TG_WARN("No worker implementation available, can't get time point.");
    // Time 0 makes such a worker the first one the eviction sorts as idle.
    return 0;
  }
  return m_impl->get_time_point_latest_data_transfer();
}

}  // namespace tunnel_gate
