#pragma once

#include <string>

#include <grpcpp/support/status.h>

namespace connectors::grpc {

// "status: Unavailable, message: \"...\"": how the connectors show a failed call.
std::string statusText(const ::grpc::Status& status);

}  // namespace connectors::grpc
