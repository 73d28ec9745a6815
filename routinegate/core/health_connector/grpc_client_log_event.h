// Bridges the client framework's log lines to routinegate's component
// logging under the component "grpc_client".
#pragma once

#include <string>

#include "common/service_client/grpc_client_core/client_logging.h"

namespace grpc_client_core::internal {

// 'T' trace, 'D' debug, 'I' info, 'E' and 'F' error, anything else warning.
struct LogEvent {
  void operator()(grpc_client_logging::Verbosity verbosity, const std::string& text) const;
};

inline constexpr LogEvent logEvent{};

}  // namespace grpc_client_core::internal
