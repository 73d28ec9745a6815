/*
 * Defines the process-wide logger and threshold; the threshold starts at trace, so every record
 * passes until SetLogLevel raises it.
 */
#include "common/logging/process_logger.h"

namespace Logging {

std::shared_ptr<logging::Logger> logger_;
logging::LogLevel log_level_ = logging::trace;

void SetLogger(std::shared_ptr<logging::Logger>& logger) { std::atomic_store(&logger_, logger); }

void SetLogLevel(logging::LogLevel level) {
  std::atomic_ref<logging::LogLevel>(log_level_).store(level, std::memory_order_relaxed);
  if (auto logger = CurrentLogger()) {
    logger->setLevel(level);
  }
}

}  // namespace Logging
