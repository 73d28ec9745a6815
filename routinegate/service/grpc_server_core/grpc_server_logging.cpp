#include "routinegate/service/grpc_server_core/grpc_server_logging.h"

#include <sstream>

namespace grpc_server_core::internal {
namespace {

grpc_server_logging::LogFunction& logFunction() {
  static grpc_server_logging::LogFunction function = [](grpc_server_logging::Verbosity, const std::string&) {};
  return function;
}

}  // namespace

void log(grpc_server_logging::Verbosity verbosity, const std::string& text) {
  logFunction()(verbosity, text);
}

void setLogFunction(grpc_server_logging::LogFunction function) {
  // A log function without a target would throw on every line written by a
  // completion-queue thread and end the process; it means "no logging" here.
  if (!function) {
    function = [](grpc_server_logging::Verbosity, const std::string&) {};
  }
  logFunction() = std::move(function);
}

std::string addressOf(const void* pointer) {
  std::ostringstream out;
  out << pointer;
  return out.str();
}

}  // namespace grpc_server_core::internal
