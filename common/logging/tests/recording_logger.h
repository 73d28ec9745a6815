// A logger that keeps what it is handed, or throws.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/logging/logger.h"

namespace logging::testing {

// One call to log, with the C strings copied into std::string so the record outlives the caller's
// buffers.
struct LoggedCall {
  std::string file;
  int line;
  std::string function;
  LogLevel level;
  std::string message;
};

class RecordingLogger : public Logger {
 public:
  // With throws set, every log call throws before recording, so tests can check how a failing
  // logger is handled.
  explicit RecordingLogger(bool throws = false) : throws_(throws) {}

  void setLevel(LogLevel level) override { level_ = level; }
  LogLevel getLevel() override { return level_; }
  // Every call is kept whatever its level; level_ is only stored and read back, never used to
  // filter.
  void log(const char* file, int line, const char* function, LogLevel level, const std::string& message) override {
    if (throws_) {
      throw std::runtime_error("sink is gone");
    }
    std::lock_guard lock(m_);
    calls_.push_back(LoggedCall{file, line, function, level, message});
  }

  // Returns a copy taken under the lock, so a test may read while other threads still log.
  std::vector<LoggedCall> calls() const {
    std::lock_guard lock(m_);
    return calls_;
  }

 private:
  const bool throws_;
  LogLevel level_ = trace;
  mutable std::mutex m_;
  std::vector<LoggedCall> calls_;  // guarded by m_
};

}  // namespace logging::testing
