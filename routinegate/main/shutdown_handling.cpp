/*
 * Builds the request's callbacks: the first signal is logged at info, any number but SIGINT named
 * SIGTERM; each later one warns with its reason.
 */
#include "routinegate/main/shutdown_handling.h"

#include <csignal>

namespace routinegate {

edge_process::ShutdownRequest::Handling shutdownHandling(const logging::ComponentLogger& log) {
  return {
      .announce = [&log](int signalNumber) { log->info("got signal {}", signalNumber == SIGINT ? "SIGINT" : "SIGTERM"); },
      .repeated = [&log](int /*signalNumber*/, const std::string& reason) {
        log->warn("Signal already received: {} ", reason);
      },
  };
}

}  // namespace routinegate
