#pragma once

#include <functional>
#include <string>

namespace grpc_server_logging {

// The characters double as the short form of a level in log sinks that want one.
enum class Verbosity : char {
  Trace = 'T',
  Debug = 'D',
  Info = 'I',
  Warning = 'W',
  Error = 'E',
  Fatal = 'F',
};

using LogFunction = std::function<void(Verbosity, const std::string&)>;

}  // namespace grpc_server_logging

namespace grpc_server_core::internal {

// The one log function of the framework in this process. It is replaced only
// while no server object exists, so readers take no lock.
void log(grpc_server_logging::Verbosity verbosity, const std::string& text);

// Installs the process-wide log function; an empty one logs nothing.
void setLogFunction(grpc_server_logging::LogFunction function);

// Writes a pointer as std::ostream does ("0x" and lower-case hex digits), which
// names a state machine uniquely in the log.
std::string addressOf(const void* pointer);

}  // namespace grpc_server_core::internal
