#pragma once

#include <string>

#include "routinegate/service/grpc_server_core/grpc_server_logging.h"

namespace grpc_server_core::internal {

// Bridges the framework's log lines to routinegate's component logging under
// the component "grpc_server": 'T' trace, 'D' debug, 'I' info, 'E' and 'F'
// error, anything else warning. Passed as the log function of the server.
struct LogEvent {
  void operator()(grpc_server_logging::Verbosity verbosity, const std::string& text) const;
};

inline constexpr LogEvent logEvent{};

}  // namespace grpc_server_core::internal
