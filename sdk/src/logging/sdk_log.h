// The SDK's own log lines: built like a stream, sent to the context "CLSDK"
// when the line ends.
#pragma once

#include <fmt/format.h>

#include <sstream>
#include <string>

namespace fennic::clsdk::logging {

enum class LogLevel : int { Verbose = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Fatal = 5 };

int convertLogLevelToVerbosity(LogLevel level);

class Log {
 public:
  explicit Log(LogLevel level) : level_(level) {}
  // A line that cannot be built or written (out of memory) is dropped: a
  // destructor that threw would end the process.
  ~Log() {
    try {
      flush(stream_.str());
    } catch (...) {
    }
  }
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  template <typename T>
  Log& operator<<(const T& value) {
    stream_ << value;
    return *this;
  }

  // Hands a finished line to the C logging interface.
  void flush(const std::string& line) const;

 private:
  LogLevel level_;
  std::ostringstream stream_;
};

// One formatted line at a level.
template <typename... Args>
void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
  Log(level) << fmt::format(format, std::forward<Args>(args)...);
}

struct Logger {
  static void init();
  static void deinit();
};

}  // namespace fennic::clsdk::logging
