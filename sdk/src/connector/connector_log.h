// A log line of a connection or of the factory: written only while the
// connection's log switch is on.
#pragma once

#include "sdk/src/logging/sdk_log.h"

namespace fennic::clsdk {

template <typename... Parts>
void logIf(bool enabled, logging::LogLevel level, const Parts&... parts) {
  if (!enabled) return;
  logging::Log line(level);
  (line << ... << parts);
}

}  // namespace fennic::clsdk
