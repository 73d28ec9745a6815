// The two sources of operating-mode transitions: the health connector client
// and the signal watcher. Both run detached for the life of the process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/error_code.hpp>

#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/connectors/health_connector/health_client.h"
#include "updater/engine/connectors/health_connector/op_mode_transition.h"
#include "updater/engine/runtime/notify.h"
#include "updater/engine/runtime/task_handle.h"

namespace updater::trigger::health {

inline constexpr const char* kHealthConnectorEndpoint = "http://127.0.0.1:8005";

struct MonitorOptions {
  std::string endpoint = kHealthConnectorEndpoint;
  health_connector_health::HealthOptions health;
};

// Spawns the health client, then the signal watcher; their handles let the
// engine end them, and their gRPC call, before the runtime goes. The signals
// are taken over first, before any task runs (a spawned task runs at once up
// to its first wait), so that none falls to the default action while the
// watcher is still unstarted. `shutdownRequested`
// is rung on every signal: initialisation does not take transitions, yet a
// shutdown request must end it.
std::vector<runtime::TaskHandle> start_health_monitor(const boost::asio::any_io_executor& executor, connectors::grpc::Transport& transport,
                          const health_connector_health::TransitionSender& sender,
                          std::shared_ptr<runtime::Notify> shutdownRequested, const MonitorOptions& options = {});

// The signal watcher over SIGTERM and SIGINT: each signal rings the doorbell
// and is then handed over as a shutdown request, waiting until the engine
// takes it. Await at once: the arguments are copied when it starts.
boost::asio::awaitable<void> check_signals(const std::shared_ptr<boost::asio::signal_set>& signals,
                                           const health_connector_health::TransitionSender& sender,
                                           const std::shared_ptr<runtime::Notify>& shutdownRequested);

}  // namespace updater::trigger::health
