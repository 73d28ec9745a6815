// Whether gRPC can listen on an endpoint at the port it names.
#pragma once

#include <string_view>

namespace grpc_server_core {

// True for a unix socket ("unix:" or "unix-abstract:") and for host:port or
// [host]:port with a port from 1 to 65535. gRPC's resolver would take a
// larger number modulo 65536, a word as a service name, and 0 or a missing
// port as a port of its own choosing: a module could not find the server
// on any of those.
bool hasUsablePort(std::string_view endpoint);

}  // namespace grpc_server_core
