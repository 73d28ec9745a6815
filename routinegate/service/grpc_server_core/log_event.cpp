#include "grpc_server_core/log_event.h"

#include "logging/component_logger.h"

namespace grpc_server_core::internal {

void LogEvent::operator()(grpc_server_logging::Verbosity verbosity, const std::string& text) const {
  static const logging::ComponentLogger logger("grpc_server");
  spdlog::level::level_enum level = spdlog::level::warn;
  switch (static_cast<char>(verbosity)) {
    case 'T':
      level = spdlog::level::trace;
      break;
    case 'D':
      level = spdlog::level::debug;
      break;
    case 'I':
      level = spdlog::level::info;
      break;
    case 'E':
    case 'F':
      level = spdlog::level::err;
      break;
    default:
      break;
  }
  logger->log(level, "{}", text);
}

}  // namespace grpc_server_core::internal
