/*
 * Owns the VI connector session and keeps its status in an atomic that the connector's callback
 * updates. start asks the connector to start. Unless the answer is started at once, start waits on
 * a condition variable until the callback reports started or the time-out passes, then returns the
 * last stored status. stop stops the connector and resets the stored status to idle.
 */
#include "tunnelgate/backend/https_backend_connector_impl.h"

#include "tunnelgate/backend/vi_session_status.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

Https_backend_connector_impl::Https_backend_connector_impl(std::chrono::milliseconds start_timeout)
    : m_start_timeout(start_timeout), m_status(Vi_session_status::starting), m_vi_connector(this, nullptr) {}

void Https_backend_connector_impl::VIConnectorStatus(int status) {
  {
    std::lock_guard lock(m_status_lock);
    // Storing under the lock keeps a change from landing between the waiter's predicate check and
    // its sleep, where the wake-up would be lost.
    m_status.store(status);
    m_status_changed.notify_all();
  }
  // Logged once the waiter may go on: a log sink is never called with the lock held.
  TG_DEBUG("New VI status: %d", status);
}

int Https_backend_connector_impl::start() {
  const int answer = m_vi_connector.Start();
  if (answer == Vi_session_status::started) return answer;
  TG_DEBUG("VI Connector returned: %d = %s, right after requesting a VI session.", answer,
           vi_session_status_name(answer));
  {
    std::unique_lock lock(m_status_lock);
    // The predicate is rechecked on every wake, so spurious wake-ups and other statuses such as
    // rejected keep the wait going until the deadline.
    m_status_changed.wait_until(lock, std::chrono::steady_clock::now() + m_start_timeout,
                                [this] { return m_status.load() == Vi_session_status::started; });
  }
  const int status = m_status.load();
  if (status != Vi_session_status::started) TG_WARN("Could not start VI session in time!");
  return status;
}

int Https_backend_connector_impl::socket_connect(std::string oid, std::string address, std::uint16_t port,
                                                 int& socket_fd) {
  return m_vi_connector.SocketConnect(std::move(oid), std::move(address), port, socket_fd);
}

void Https_backend_connector_impl::stop() {
  m_vi_connector.Stop();
  // Resetting to idle means a later start cannot see an old started value and return before the
  // new session is up.
  m_status.store(Vi_session_status::idle);
}

}  // namespace tunnel_gate
