// The program object of tunnelgate: owns everything that lives as long as
// the process, starts it in order, runs the main loop on the main thread and
// carries out the actions that the signal handler announces.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "proxy_support/diagnostic_client.h"
#include "proxy_support/diagnostic_manager.h"
#include "proxy_support/health_client.h"
#include "proxy_support/signal_handler.h"
#include "tunnelgate/backend/https_backend_connector.h"
#include "tunnelgate/communicator/communicator.h"
#include "tunnelgate/communicator/event_detector.h"
#include "tunnelgate/communicator/simple_socket.h"
#include "tunnelgate/communicator/system_calls.h"
#include "tunnelgate/core/client_handler.h"
#include "tunnelgate/core/https_protocol.h"

namespace tunnel_gate {

class Application {
 public:
  Application(std::uint16_t port, std::uint8_t max_clients, std::chrono::nanoseconds client_timeout,
              int poll_timeout_ms, std::int64_t idle_timeout_s, std::int64_t incomplete_timeout_ms);
  // Over a substitute system-call layer and parser (tests).
  Application(std::uint16_t port, std::uint8_t max_clients, std::chrono::nanoseconds client_timeout,
              int poll_timeout_ms, std::int64_t idle_timeout_s, std::int64_t incomplete_timeout_ms,
              std::unique_ptr<System_calls> system_calls, std::unique_ptr<Https_protocol> parser);
  virtual ~Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // 0, or the exit code of the first step that failed.
  int init();
  // The main loop; returns when the process is to end.
  void start();
  void shutdown();

 private:
  bool react_to_signals(bool no_pending_connection);
  bool resume_normal_operation();
  bool wait_for_clients_to_terminate();

  const std::string m_health_endpoint;
  const std::string m_registration_name = "vexa_tunnelgate";
  const std::string m_diagnostics_endpoint;
  const std::uint64_t m_data_identifier = 0x0376;
  const std::chrono::nanoseconds m_client_timeout;
  const int m_poll_timeout_ms;
  std::unique_ptr<System_calls> m_system_calls;
  Communicator m_communicator;
  Signal_handler m_signal_handler;
  Signal_handler m_health_signal_handler;
  Signal_handler m_diagnostic_signal_handler;
  Health_client m_health_client;
  Diagnostic_client m_diagnostic_client;
  Diagnostic_manager m_diagnostic_manager;
  Https_backend_connector m_backend_connector;
  Event_detector m_event_detector;
  std::unique_ptr<Https_protocol> m_parser;
  Simple_socket m_server_socket;
  Client_handler m_client_handler;
  const std::int64_t m_incomplete_timeout_ms;
  int m_last_action = Signal_handler::normal_operation;
};

}  // namespace tunnel_gate
