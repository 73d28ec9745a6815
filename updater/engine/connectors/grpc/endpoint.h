#pragma once

#include <string>
#include <string_view>

namespace connectors::grpc {

// The "host:port" that a channel dials for a plain HTTP/2 endpoint URL; the
// port is the scheme's default when none is written. Throws std::invalid_argument
// with `failure` when the text is no URL with a host and a port: the endpoints
// are fixed texts of the program, so that is a fault of the build.
std::string dialTarget(std::string_view url, const std::string& failure);

}  // namespace connectors::grpc
