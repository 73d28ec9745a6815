// The log callback of startkeeper's gRPC client: the framework's one-letter
// severities turned into levels of the logging library.
#pragma once

#include <map>
#include <string>

#include "common/logging/log_level.h"
#include "common/service_client/grpc_client_core/client_logging.h"

namespace StartkeeperGrpcClient_logger {

class LogFilter {
 public:
  LogFilter();
  // Any thread; reads the table only.
  void operator()(grpc_client_logging::Verbosity verbosity, const std::string& text) const;

 private:
  std::map<char, logging::LogLevel> levels_;
};

}  // namespace StartkeeperGrpcClient_logger
