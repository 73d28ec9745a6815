// startkeeper: publishes the vehicle's connection information for the other
// programs once the health connector has switched it on.
#include <memory>

#include "common/process/signal_waiter.h"
#include "startkeeper/main/argument_parser.h"
#include "startkeeper/main/exit_requested_handler.h"
#include "startkeeper/main/setup_logger.h"
#include "startkeeper/manager/corvane_manager.h"
#include "startkeeper/shared/cancellation_token_source.h"
#include "startkeeper/shared/monotonic_clock.h"
#include "startkeeper/shared/sk_log.h"

namespace {

constexpr const char* kVersion = "1.19.3";
constexpr const char* kPlatformTag = "koru1";
constexpr const char* kBuildTag = "tr09";

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread exists, so that only the waiter's thread takes them.
  edge_process::SignalWaiter::blockShutdownSignals();
  auto source = CancellationTokenSource::create();
  installSignalHandler(source);
  edge_process::SignalWaiter signals(ExitRequestedHandler, "sk_signals");

  kx_corVane::startKeepConfig settings;
  if (!ArgumentParser::parseOptions(settings, argc, argv)) {
    SK_LOG(error, "Exiting gracefully ");
    return 0;
  }
  setupLogger(settings.logLevel);
  SK_LOG(info, "KPI-0000 StartKeeper starting Up, %ld ms", kx_corVane::monotonicMilliseconds());
  SK_LOG(info, "STKP_VER: %s+%s-%s", kVersion, kPlatformTag, kBuildTag);
  ArgumentParser::printConfiguration(settings);

  std::unique_ptr<kx_corVane::ICorvaneManager> manager = std::make_unique<kx_corVane::CorvaneManager>();
  manager->start(settings, source);
  SK_LOG(info, "Stoping Corvane Startkeper: ShutDown called..");
  SK_LOG(info, "KPI-0004 Application Corvane Startkeper Shutting Down, %ld ms", kx_corVane::monotonicMilliseconds());
  manager.reset();
  return 0;
}
