/*
 * Gives each component its own named spdlog logger routed to ara::log, plus one KPI logger that
 * all components share. A logger is created on the first request for its name and reused
 * afterwards. Process-wide defaults are applied once, before the first logger exists. The global
 * threshold can later be changed from a level word.
 */
#include "routinegate/core/logging/component_logger.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include "routinegate/core/logging/ara_sink.h"

namespace logging {

namespace {

void applyProcessDefaults() {
  spdlog::set_level(spdlog::level::info);
  spdlog::set_pattern("%v");
  // The defaults come first, so SPDLOG_LEVEL, when set and not empty, overrides them.
  const char* env = std::getenv("SPDLOG_LEVEL");
  if (env != nullptr && *env != '\0') {
    spdlog::cfg::load_env_levels();
  }
}

// Looks a logger up and creates it when missing; serialised so that two
// components of one name arriving together share one logger.
std::shared_ptr<spdlog::logger> getOrCreate(const std::string& name, const char* pattern) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static std::once_flag defaults;
  // This runs under the lock, so no logger is created before the defaults are in place.
  std::call_once(defaults, applyProcessDefaults);
  auto logger = spdlog::get(name);
  if (!logger) {
    logger = createAraLogger(name);
    // The pattern is set after registration has applied the global one; an existing logger is
    // returned unchanged and keeps its own pattern.
    logger->set_pattern(pattern);
  }
  return logger;
}

}  // namespace

ComponentLogger::ComponentLogger(const std::string& componentName)
    : logger_(getOrCreate(componentName, "[%-12!n] %v")),
      kpi_(getOrCreate("KPI", "%v")),
      levelWords_{{"verbose", spdlog::level::trace}, {"debug", spdlog::level::debug},
                  {"info", spdlog::level::info},     {"warn", spdlog::level::warn},
                  {"error", spdlog::level::err},     {"fatal", spdlog::level::critical},
                  {"nolog", spdlog::level::off}} {}

void ComponentLogger::writeKpi(int number, const std::string& text) const {
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  // writeKpi(3, "x") logs "KPI-0003 x" followed by steady-clock nanoseconds, which order events
  // but are not wall time.
  kpi_->info("KPI-{:04d} {} {}", number, text, now);
}

void ComponentLogger::setLogLevel(std::string& word) {
  std::string lower = word;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = levelWords_.find(lower);
  if (it == levelWords_.end()) {
    logger_->warn("Not able to set log-level threshold {}", word);
    return;
  }
  // This changes the level of every registered logger, so the info confirmation below is dropped
  // once the threshold is warn or higher.
  spdlog::set_level(it->second);
  logger_->info("Log-level threshold set to {}", lower);
  word = lower;
}

spdlog::level::level_enum levelOfVerbosity(char verbosity) noexcept {
  switch (verbosity) {
    case 'T':
      return spdlog::level::trace;
    case 'D':
      return spdlog::level::debug;
    case 'I':
      return spdlog::level::info;
    // 'F' maps to error, not critical; lower-case letters and all other characters fall to warn.
    case 'E':
    case 'F':
      return spdlog::level::err;
    default:
      return spdlog::level::warn;
  }
}

}  // namespace logging
