// Owns the session with the VI connector and receives its status changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "vi_connector/vi_connector.h"
#include "vi_connector/vi_session_callback_if.h"

namespace tunnel_gate {

class Https_backend_connector_impl : public vi_connector::VISessionCallbackIf {
 public:
  // start_timeout: how long start waits for the session to be started.
  explicit Https_backend_connector_impl(std::chrono::milliseconds start_timeout);
  ~Https_backend_connector_impl() override = default;
  Https_backend_connector_impl(const Https_backend_connector_impl&) = delete;
  Https_backend_connector_impl& operator=(const Https_backend_connector_impl&) = delete;

  // On a thread of the VI connector.
  void VIConnectorStatus(int status) override;
  // The status reached: at once when the VI connector answers started,
  // otherwise once started is reported or the start time-out has passed.
  virtual int start();
  // Any number of calls at once: nothing of ours is locked around it.
  virtual int socket_connect(std::string oid, std::string address, std::uint16_t port, int& socket_fd);
  virtual void stop();

 private:
  const std::chrono::milliseconds m_start_timeout;
  std::atomic<int> m_status;
  std::timed_mutex m_status_lock;  // orders a status change against the waiter's test
  std::condition_variable_any m_status_changed;
  // Last, so that it goes first: its destructor joins the thread that calls
  // VIConnectorStatus.
  vi_connector::VIConnector m_vi_connector;
};

}  // namespace tunnel_gate
