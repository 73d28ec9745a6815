// spdlog sink that hands every record to the platform's logging (ara::log).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <ara/log/logging.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

namespace logging {

namespace detail {

// The one ara::log logger (context "CTX0") that every sink writes to; made on
// first use, once per process.
ara::log::Logger& contextLogger();

// spdlog level L becomes ara::log level 6 - L; anything unknown is a warning.
ara::log::LogLevel toAraLevel(spdlog::level::level_enum level) noexcept;

}  // namespace detail

template <typename Mutex>
class AraSink : public spdlog::sinks::base_sink<Mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    ara::log::Logger& context = detail::contextLogger();
    const ara::log::LogLevel level = detail::toAraLevel(msg.level);
    if (!context.IsLogEnabled(level)) {
      return;
    }
    // Each record is formatted into its own buffer: the sink has no lock of
    // its own and ara::log accepts entries from several threads.
    spdlog::memory_buf_t formatted;
    this->formatter_->format(msg, formatted);
    ara::log::LogStream stream(level, context);
    stream << std::string_view(formatted.data(), formatted.size());
  }

  void flush_() override {}
};

// Creates a logger with a sink of its own, initialises ara::log on first use
// and registers the logger, which then takes the global level and pattern.
std::shared_ptr<spdlog::logger> createAraLogger(const std::string& name);

}  // namespace logging
