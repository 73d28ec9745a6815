// Logging::Log, the call front end of the in-house logging library.
//
// Header-only on purpose: every program (and every library) instantiates its
// own calls, while the logger and threshold they read are the one process-wide
// pair of process_logger.h.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>

#include "common/logging/process_logger.h"
#include "common/logging/string_format.h"

namespace Logging {

namespace detail {

// What C variadic arguments can carry without undefined behaviour: numbers,
// enumerations and pointers (text goes as a pointer to its characters).
template <typename T>
inline constexpr bool kVarargSafe = std::is_scalar_v<T> && !std::is_member_pointer_v<T>;

}  // namespace detail

namespace detail {

// Everything past the threshold test, kept out of line so that a record below
// the threshold costs only the inlined load and compare.
template <typename... Args>
[[gnu::noinline]] void LogAboveThreshold(const char* file, int line, const char* function, logging::LogLevel level,
                                         const char* format, Args... args) {
  if (format == nullptr || format[0] == '\0') {
    return;
  }
  auto logger = CurrentLogger();
  if (!logger) {
    return;
  }
  try {
    if constexpr (sizeof...(Args) == 0) {
      logger->log(file, line, function, level, std::string(format));
    } else {
      logger->log(file, line, function, level, logging::string_format(format, args...));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to log message with error: %s\n", e.what());
  }
}

}  // namespace detail

// Writes one record through the installed logger when its level is at least
// the threshold and the format is not empty. Without arguments the format is
// the message as it stands. Never lets a std::exception out: it becomes one
// line on stderr.
template <typename... Args>
inline void Log(const char* file, int line, const char* function, logging::LogLevel level, const char* format,
                Args... args) {
  static_assert((detail::kVarargSafe<Args> && ...),
                "Logging::Log takes numbers, enumerations and pointers only; pass text as const char*");
  // The threshold comes first: a record below it costs this one load and
  // compare. A written record costs microseconds anyway, so the code is laid
  // out for the records that are dropped.
  if (level >= CurrentLogLevel()) [[unlikely]] {
    detail::LogAboveThreshold(file, line, function, level, format, args...);
  }
}

}  // namespace Logging
