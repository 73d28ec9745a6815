/*
 * Connects spdlog loggers to ara::log: the platform logging is initialised once per process, every
 * sink writes through one shared context logger, and levels are translated by arithmetic.
 */
#include "routinegate/core/logging/ara_sink.h"

#include <spdlog/spdlog.h>

namespace logging {

namespace {

void initAraLogging() {
  static const bool done = [] {
    ara::log::InitLogging("RTGT", "IoT RoutineGate", ara::log::LogLevel::kVerbose, ara::log::LogMode::kRemote, "");
    return true;
  }();
  (void)done;
}

}  // namespace

namespace detail {

ara::log::Logger& contextLogger() {
  static ara::log::Logger& logger = ara::log::CreateLogger("CTX0", "Main context of RoutineGate logs");
  return logger;
}

ara::log::LogLevel toAraLevel(spdlog::level::level_enum level) noexcept {
  const int l = static_cast<int>(level);
  // spdlog levels run from trace at 0 to off at 6, so info at 2 becomes 4.
  if (l >= 0 && l < 7) {
    return static_cast<ara::log::LogLevel>(6 - l);
  }
  return ara::log::LogLevel::kWarn;
}

}  // namespace detail

std::shared_ptr<spdlog::logger> createAraLogger(const std::string& name) {
  initAraLogging();
  auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<AraSink<spdlog::details::null_mutex>>());
  spdlog::initialize_logger(logger);
  return logger;
}

}  // namespace logging
