// Levels of the in-house logging library. The numbers equal spdlog's levels
// (trace, debug, info, warn, err, critical, off), so they pass straight
// through to spdlog.
#pragma once

namespace logging {

enum LogLevel : int {
  trace = 0,
  debug = 1,
  info = 2,
  warn = 3,
  error = 4,
  fatal = 5,
  off = 6,
};

}  // namespace logging
