/*
 * Test-side sink for the framework's log function. function() returns a lambda that appends each
 * (verbosity, text) line to one list under a mutex, and the other members read, count or clear
 * that same list under the same mutex. The single function-local static instance is shared by all
 * tests, so a test that inspects lines clears it first.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "routinegate/service/grpc_server_core/grpc_server_logging.h"

namespace grpc_server_core::testing {

// Collects what the framework logs. The framework keeps one log function per
// process, so tests share one capture.
class LogCapture {
 public:
  using Line = std::pair<grpc_server_logging::Verbosity, std::string>;

  static LogCapture& instance() {
    static LogCapture capture;
    return capture;
  }

  grpc_server_logging::LogFunction function() {
    // Capturing this is sound because the instance is a static that lives until process exit; the
    // lock matters because server threads may log concurrently.
    return [this](grpc_server_logging::Verbosity verbosity, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(verbosity, text);
    };
  }

  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers can compare lines while logging goes on.
    return lines_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  // Counts exact text matches only; countContaining matches substrings.
  std::size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.second == text; });
  }

  std::size_t countContaining(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const Line& l) { return l.second.find(part) != std::string::npos; });
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace grpc_server_core::testing
