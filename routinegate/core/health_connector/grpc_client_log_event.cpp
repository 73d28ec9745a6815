#include "health_connector/grpc_client_log_event.h"

#include "logging/component_logger.h"

namespace grpc_client_core::internal {

void LogEvent::operator()(grpc_client_logging::Verbosity verbosity, const std::string& text) const {
  static const logging::ComponentLogger logger("grpc_client");
  spdlog::level::level_enum level = spdlog::level::warn;
  switch (verbosity) {
    case grpc_client_logging::Verbosity::Trace:
      level = spdlog::level::trace;
      break;
    case grpc_client_logging::Verbosity::Debug:
      level = spdlog::level::debug;
      break;
    case grpc_client_logging::Verbosity::Info:
      level = spdlog::level::info;
      break;
    case grpc_client_logging::Verbosity::Error:
    case grpc_client_logging::Verbosity::Fatal:
      level = spdlog::level::err;
      break;
    default:
      break;
  }
  logger->log(level, "{}", text);
}

}  // namespace grpc_client_core::internal
