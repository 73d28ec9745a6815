// Per-component logging of routinegate: every component logs under a short
// name through its own spdlog logger, and timing lines go through the shared
// "KPI" logger without a prefix. Records end up in ara::log (see ara_sink.h).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <spdlog/logger.h>

namespace logging {

class ComponentLogger {
 public:
  // Loggers of the same name are shared; the first ComponentLogger of the
  // process also sets spdlog's defaults (level info, "SPDLOG_LEVEL").
  explicit ComponentLogger(const std::string& componentName);

  // The component's logger, e.g. log_->info("text {}", x) or log_.logger()->...
  spdlog::logger* operator->() const noexcept { return logger_.get(); }
  const std::shared_ptr<spdlog::logger>& logger() const noexcept { return logger_; }
  const std::shared_ptr<spdlog::logger>& kpi() const noexcept { return kpi_; }
  // A timing line "KPI-<number> <text> <steady clock in ns>" on the KPI logger.
  void writeKpi(int number, const std::string& text) const;

  // Applies a level word ("verbose" ... "nolog", any case) to every logger.
  // On success the caller's word is replaced by its lower-case form; an
  // unknown word is logged and changes nothing.
  void setLogLevel(std::string& word);

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::logger> kpi_;
  std::unordered_map<std::string, spdlog::level::level_enum> levelWords_;
};

// The level at which the log bridges of the gRPC frameworks write a line of
// the given verbosity character: 'T' trace, 'D' debug, 'I' info, 'E' and 'F'
// error, anything else warning.
spdlog::level::level_enum levelOfVerbosity(char verbosity) noexcept;

}  // namespace logging
