// The process-wide logger and threshold.
//
// These live in their own shared library so that a process holds exactly one
// copy of them, however many of its libraries log through them.
//
// Reads and writes go through atomics (std::atomic_load/std::atomic_store on
// the pointer, std::atomic_ref on the level) although the declared types stay
// plain: a signal thread may log while start-up installs the logger.
#pragma once

#include <atomic>
#include <memory>

#include "common/logging/log_level.h"
#include "common/logging/logger.h"

namespace Logging {

// Empty until SetLogger.
extern std::shared_ptr<logging::Logger> logger_;
// A record is written only when its level is at least this value.
extern logging::LogLevel log_level_;

// Installs a copy of the logger, replacing the previous one.
void SetLogger(std::shared_ptr<logging::Logger>& logger);

// Stores the threshold and hands it to the installed logger, if any.
void SetLogLevel(logging::LogLevel level);

// The installed logger (atomic read).
inline std::shared_ptr<logging::Logger> CurrentLogger() { return std::atomic_load(&logger_); }

// The threshold; relaxed, since it orders nothing else.
inline logging::LogLevel CurrentLogLevel() {
  return std::atomic_ref<logging::LogLevel>(log_level_).load(std::memory_order_relaxed);
}

}  // namespace Logging
