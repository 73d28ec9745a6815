#include "common/logging/spdlog_logger.h"

#include <mutex>

#include <spdlog/spdlog.h>

#include "common/logging/ara_sink.h"

namespace logging {

namespace {

constexpr const char* kPattern = "[Thread#%t] [%s:%!:%#] - %v";

spdlog::level::level_enum toSpdlog(LogLevel level) noexcept {
  const int value = static_cast<int>(level);
  if (value < trace || value > off) {
    return spdlog::level::err;
  }
  return static_cast<spdlog::level::level_enum>(value);
}

LogLevel fromSpdlog(spdlog::level::level_enum level) noexcept {
  const int value = static_cast<int>(level);
  if (value < trace || value > off) {
    return error;
  }
  return static_cast<LogLevel>(value);
}

}  // namespace

SpdLogLogger::SpdLogLogger(const std::string& name)
    : logger_(spdlog::synchronous_factory::create<spdlog::sinks::ara_sink<std::mutex>>("ara", name)) {
  spdlog::set_pattern(kPattern, spdlog::pattern_time_type::local);
  // Replacing the default drops spdlog's colour console logger from its
  // registry, so nothing reaches the console.
  spdlog::set_default_logger(logger_);
}

void SpdLogLogger::setLevel(LogLevel level) { logger_->set_level(toSpdlog(level)); }

LogLevel SpdLogLogger::getLevel() { return fromSpdlog(logger_->level()); }

void SpdLogLogger::log(const char* file, int line, const char* function, LogLevel level, const std::string& message) {
  // spdlog drops a record below its level before building it.
  logger_->log(spdlog::source_loc{file, line, function}, toSpdlog(level), spdlog::string_view_t(message));
}

}  // namespace logging
