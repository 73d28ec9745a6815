// The updater's logging facade. Code writes records with the macros below,
// naming its module path as the target:
//
//   UPD_INFO("updater::states::check", "Determined changes are: {}", text);
//
// Until a sink is installed every record is discarded. A record is only built
// (and its message only formatted) when the facade's maximum level and the
// sink's own filter let it through.
#pragma once

#include <atomic>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "updater/common/log/level.h"
#include "updater/common/log/record.h"
#include "updater/common/log/sink.h"

namespace updater::log {

// Installs the process-wide sink; false (and nothing changes) when one is
// installed already. The sink must outlive every later record.
bool setLogger(Sink& sink) noexcept;
void setMaxLevel(LevelFilter filter) noexcept;
LevelFilter maxLevel() noexcept;

namespace detail {
// The most verbose level that any record can pass now: the facade's maximum
// level, or every level while a test capture is installed. A record beyond it
// is rejected by one load and one compare at the call site, before any call
// into the sink.
extern std::atomic<LevelFilter> g_gate;
// The rest of the check: the test capture, or the maximum level and the sink.
bool enabledBySink(Level level, std::string_view target) noexcept;
}  // namespace detail

inline bool enabled(Level level, std::string_view target) noexcept {
  return passes(level, detail::g_gate.load(std::memory_order_relaxed)) && detail::enabledBySink(level, target);
}

// Hands a record to the sink; whatever the sink throws is swallowed, since
// logging never ends the program.
void write(const Record& record) noexcept;

template <typename... Args>
void dispatch(Level level, std::string_view target, Location location, fmt::format_string<Args...> format,
              Args&&... args) noexcept {
  write(Record(level, target, location, format, fmt::make_format_args(args...)));
}

namespace detail {
// Test capture takes precedence over the installed sink while it lives.
void setOverride(Sink* sink) noexcept;
}  // namespace detail

}  // namespace updater::log

#define UPD_LOG(level, target, ...)                                                                   \
  do {                                                                                                \
    if (::updater::log::enabled((level), (target))) {                                                 \
      ::updater::log::dispatch((level), (target), ::updater::log::Location{__FILE__, __LINE__}, __VA_ARGS__); \
    }                                                                                                 \
  } while (false)

#define UPD_ERROR(target, ...) UPD_LOG(::updater::log::Level::Error, target, __VA_ARGS__)
#define UPD_WARN(target, ...) UPD_LOG(::updater::log::Level::Warn, target, __VA_ARGS__)
#define UPD_INFO(target, ...) UPD_LOG(::updater::log::Level::Info, target, __VA_ARGS__)
#define UPD_DEBUG(target, ...) UPD_LOG(::updater::log::Level::Debug, target, __VA_ARGS__)
#define UPD_TRACE(target, ...) UPD_LOG(::updater::log::Level::Trace, target, __VA_ARGS__)
