/*
 * Forwards each framework log line to the component logger, mapping the level's character to a
 * logging level.
 */
#include "routinegate/service/grpc_server_core/log_event.h"

#include "routinegate/core/logging/component_logger.h"

namespace grpc_server_core::internal {

void LogEvent::operator()(grpc_server_logging::Verbosity verbosity, const std::string& text) const {
  // Built once on the first line, then shared by all calls.
  static const logging::ComponentLogger logger("grpc_server");
  logger->log(logging::levelOfVerbosity(static_cast<char>(verbosity)), "{}", text);
}

}  // namespace grpc_server_core::internal
