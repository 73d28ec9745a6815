// The library's logger: an spdlog logger named "ara" whose one sink writes to
// ara::log (application id and context = the given name). Nothing goes to the
// console. A process can hold one: spdlog refuses a second logger "ara".
#pragma once

#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "common/logging/logger.h"

namespace logging {

class SpdLogLogger : public Logger {
 public:
  // Throws spdlog::spdlog_ex when a logger "ara" is already registered.
  explicit SpdLogLogger(const std::string& name);

  // Levels outside trace..off are treated as error.
  void setLevel(LogLevel level) override;
  LogLevel getLevel() override;
  void log(const char* file, int line, const char* function, LogLevel level, const std::string& message) override;

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace logging
