// The proxy's log call sites. Every record carries the source file, the line
// and the function of its call site, a level and a printf-style format, and
// goes through the process-wide logger of the logging library.
//
// A build that compiles the parser on its own (the fuzz target) defines
// TG_LOG_OFF: its calls then only have their formats checked, as if no logger
// were installed.
#pragma once

#ifndef TG_LOG_OFF

#include "common/logging/log.h"

#define TG_LOG_AT(level, ...) ::Logging::Log(__FILE__, __LINE__, __func__, level, __VA_ARGS__)

#define TG_TRACE(...) TG_LOG_AT(::logging::trace, __VA_ARGS__)
#define TG_DEBUG(...) TG_LOG_AT(::logging::debug, __VA_ARGS__)
#define TG_INFO(...) TG_LOG_AT(::logging::info, __VA_ARGS__)
#define TG_WARN(...) TG_LOG_AT(::logging::warn, __VA_ARGS__)
#define TG_ERROR(...) TG_LOG_AT(::logging::error, __VA_ARGS__)

#else

namespace tunnel_gate::log_detail {

[[gnu::format(printf, 1, 2)]] inline void check_format(const char*, ...) {}

}  // namespace tunnel_gate::log_detail

#define TG_LOG_OFF_CHECK(...)                                          \
  do {                                                                 \
    if (false) ::tunnel_gate::log_detail::check_format(__VA_ARGS__);   \
  } while (false)

#define TG_TRACE(...) TG_LOG_OFF_CHECK(__VA_ARGS__)
#define TG_DEBUG(...) TG_LOG_OFF_CHECK(__VA_ARGS__)
#define TG_INFO(...) TG_LOG_OFF_CHECK(__VA_ARGS__)
#define TG_WARN(...) TG_LOG_OFF_CHECK(__VA_ARGS__)
#define TG_ERROR(...) TG_LOG_OFF_CHECK(__VA_ARGS__)

#endif
