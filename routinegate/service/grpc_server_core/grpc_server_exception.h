#pragma once

#include <exception>
#include <string>

#include <grpcpp/support/status.h>

namespace grpc_server_core {

// Thrown by user code of a call state machine to end the call with a status.
class GrpcServerException : public std::exception {
 public:
  // gRPC cannot finish a call "with an error" whose status is OK; such a status
  // is turned into UNKNOWN with the same texts rather than aborting the process.
  explicit GrpcServerException(const grpc::Status& status)
      : status_(status.ok() ? grpc::Status(grpc::StatusCode::UNKNOWN, status.error_message(),
                                           status.error_details())
                            : status) {}
  GrpcServerException(grpc::StatusCode code, const std::string& message, const std::string& details = {})
      : GrpcServerException(grpc::Status(code, message, details)) {}

  const char* what() const noexcept override { return "gRPC server exception closes the gRPC stream"; }
  const grpc::Status& status() const noexcept { return status_; }

 private:
  grpc::Status status_;
};

}  // namespace grpc_server_core
