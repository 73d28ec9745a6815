// The interface of a process-wide logger, held through shared pointers.
#pragma once

#include <string>

#include "common/logging/log_level.h"

namespace logging {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void setLevel(LogLevel level) = 0;
  virtual LogLevel getLevel() = 0;
  virtual void log(const char* file, int line, const char* function, LogLevel level, const std::string& message) = 0;
};

}  // namespace logging
