#include "updater/engine/start/health_monitor.h"

#include <csignal>

#include <boost/asio/use_awaitable.hpp>

#include "updater/common/connection_log/internal_connection.h"
#include "updater/common/log/log.h"
#include "updater/engine/runtime/task_handle.h"

namespace updater::trigger::health {

namespace {
constexpr const char* kTarget = "updater::trigger::health";
}

std::vector<runtime::TaskHandle> start_health_monitor(const boost::asio::any_io_executor& executor, connectors::grpc::Transport& transport,
                          const health_connector_health::TransitionSender& sender,
                          std::shared_ptr<runtime::Notify> shutdownRequested, const MonitorOptions& options) {
  // The signals are taken over before any task is spawned: a spawned task
  // runs at once up to its first wait, so the health client may have logged a
  // failed attempt before this function returns, and a signal sent on seeing
  // that line must not fall to the default action. The set keeps a signal
  // that arrives before the watcher waits.
  auto signals = std::make_shared<boost::asio::signal_set>(executor);
  boost::system::error_code error;
  signals->add(SIGTERM, error);
  if (!error) signals->add(SIGINT, error);

  std::vector<runtime::TaskHandle> tasks;
  tasks.push_back(runtime::spawn(
      executor,
      [&transport, options, sender] {
        return health_connector_health::connect_with(transport, options.endpoint, sender,
                                                     &updater::logging::log_internal_connection, options.health);
      },
      runtime::OnPanic::EndTask));
  if (error) {
    // The engine runs on without it.
    UPD_ERROR(kTarget, "Failed to register for shutdown signals: {}", error.message());
    return tasks;
  }
  tasks.push_back(runtime::spawn(
      executor, [signals, sender, shutdownRequested] { return check_signals(signals, sender, shutdownRequested); },
      runtime::OnPanic::EndTask));
  return tasks;
}

boost::asio::awaitable<void> check_signals(const std::shared_ptr<boost::asio::signal_set>& signalsArgument,
                                           const health_connector_health::TransitionSender& senderArgument,
                                           const std::shared_ptr<runtime::Notify>& shutdownArgument) {
  const auto signals = signalsArgument;
  const health_connector_health::TransitionSender sender = senderArgument;
  const auto shutdownRequested = shutdownArgument;
  for (;;) {
    co_await signals->async_wait(boost::asio::use_awaitable);
    UPD_DEBUG(kTarget, "Received shutdown signal");
    shutdownRequested->notify();
    health_connector_health::OpModeTransition request = health_connector_health::Shutdown{};
    // False when the engine has ended: the request is dropped.
    co_await sender.send(std::move(request));
  }
}

}  // namespace updater::trigger::health
