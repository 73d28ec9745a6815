#pragma once

#include <future>

#include "routinegate/core/logging/component_logger.h"

namespace routinegate {

// The one request to shut down, fulfilled by the first SIGINT or SIGTERM.
class ShutdownRequest {
 public:
  explicit ShutdownRequest(const logging::ComponentLogger& log) : log_(log) {}

  // Any thread; later signals only log a warning.
  void onSignal(int signalNumber);
  // The future that run waits on; may be taken once.
  std::future<void> future() { return shutdownPromise_.get_future(); }

 private:
  const logging::ComponentLogger& log_;
  std::promise<void> shutdownPromise_;
};

}  // namespace routinegate
