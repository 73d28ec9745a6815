#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "grpc_server_core/grpc_server_logging.h"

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
    return [this](grpc_server_logging::Verbosity verbosity, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(verbosity, text);
      changed_.notify_all();
    };
  }

  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

  std::size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.second == text; });
  }

  std::size_t countContaining(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const Line& l) { return l.second.find(part) != std::string::npos; });
  }

  // Waits until a line equal to text has been logged at least times times.
  bool waitFor(const std::string& text, std::size_t times = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const Line& l) {
               return l.second == text;
             })) >= times;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
};

}  // namespace grpc_server_core::testing
