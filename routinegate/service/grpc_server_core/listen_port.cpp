#include "routinegate/service/grpc_server_core/listen_port.h"

#include <charconv>
#include <optional>

namespace grpc_server_core {

namespace {

// The port as gRPC splits it off: after "]:" of a bracketed host, else after
// the one colon; more than one colon without brackets is a host alone.
std::optional<std::string_view> portOf(std::string_view endpoint) {
  if (endpoint.starts_with('[')) {
    const auto close = endpoint.find(']');
    if (close == std::string_view::npos || endpoint.substr(close + 1, 1) != ":") return std::nullopt;
    return endpoint.substr(close + 2);
  }
  const auto colon = endpoint.find(':');
  if (colon == std::string_view::npos || endpoint.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  return endpoint.substr(colon + 1);
}

}  // namespace

bool hasUsablePort(std::string_view endpoint) {
  if (endpoint.starts_with("unix:") || endpoint.starts_with("unix-abstract:")) return true;
  const auto port = portOf(endpoint);
  if (!port) return false;
  const char* end = port->data() + port->size();
  int number = 0;
  const auto [stop, error] = std::from_chars(port->data(), end, number);
  return error == std::errc() && stop == end && number >= 1 && number <= 65535;
}

}  // namespace grpc_server_core
