// Levels of the updater's logging facade.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace updater::log {

// Level of a record, most severe first.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// Level of a filter: a record passes when it is at least as severe
// (Off passes nothing, Trace everything).
enum class LevelFilter : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

constexpr bool passes(Level level, LevelFilter filter) noexcept {
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view toString(Level level) noexcept;
// "OFF", "ERROR", ... "TRACE".
std::string_view toString(LevelFilter filter) noexcept;
// A filter level word in any letter case: off, error, warn, info, debug, trace.
std::optional<LevelFilter> parseLevelFilter(std::string_view word) noexcept;

}  // namespace updater::log
