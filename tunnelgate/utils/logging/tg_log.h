// The proxy's log call sites. Every record carries the source file, the line
// and the function of its call site, a level and a printf-style format.
//
// TODO(logging): forward to Logging::Log of common/logging once it is in the
// tree; until then the calls only have their formats checked.
#pragma once

namespace tunnel_gate::log_detail {

[[gnu::format(printf, 1, 2)]] inline void check_format(const char*, ...) {}

}  // namespace tunnel_gate::log_detail

#define TG_LOG_AT(level, ...)                                   \
  do {                                                          \
    if (false) ::tunnel_gate::log_detail::check_format(__VA_ARGS__); \
  } while (false)

#define TG_TRACE(...) TG_LOG_AT(0, __VA_ARGS__)
#define TG_DEBUG(...) TG_LOG_AT(1, __VA_ARGS__)
#define TG_INFO(...) TG_LOG_AT(2, __VA_ARGS__)
#define TG_WARN(...) TG_LOG_AT(3, __VA_ARGS__)
#define TG_ERROR(...) TG_LOG_AT(4, __VA_ARGS__)
