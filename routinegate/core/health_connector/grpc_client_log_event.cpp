/*
 * Forwards each client framework log line to one shared "grpc_client" logger, at the level mapped
 * from the verbosity character.
 */
#include "routinegate/core/health_connector/grpc_client_log_event.h"

#include "routinegate/core/logging/component_logger.h"

namespace grpc_client_core::internal {

void LogEvent::operator()(grpc_client_logging::Verbosity verbosity, const std::string& text) const {
  static const logging::ComponentLogger logger("grpc_client");
  logger->log(logging::levelOfVerbosity(static_cast<char>(verbosity)), "{}", text);
}

}  // namespace grpc_client_core::internal
