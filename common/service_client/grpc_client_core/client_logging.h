// The one logging callback through which every class of the client framework
// reports what it logs.
#pragma once

#include <functional>
#include <string>

namespace grpc_client_logging {

enum class Verbosity : char {
  Trace = 'T',
  Debug = 'D',
  Info = 'I',
  Warning = 'W',
  Error = 'E',
  Fatal = 'F',
};

using Callback = std::function<void(Verbosity, const std::string&)>;

}  // namespace grpc_client_logging

namespace grpc_client_core {

// Hands a line to the callback of the running engine (a no-op while no client
// exists). Safe from any thread.
void logEvent(grpc_client_logging::Verbosity verbosity, const std::string& text);

}  // namespace grpc_client_core
