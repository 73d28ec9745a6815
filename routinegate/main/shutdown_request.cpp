/*
 * The first signal fulfils the promise; set_value throws future_error for each later one, which is
 * only logged as a warning.
 */
#include "routinegate/main/shutdown_request.h"

#include <csignal>

namespace routinegate {

void ShutdownRequest::onSignal(int signalNumber) {
  log_->info("got signal {}", signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
  try {
    shutdownPromise_.set_value();
  } catch (const std::future_error& e) {
    log_->warn("Signal already received: {} ", e.what());
  }
}

}  // namespace routinegate
