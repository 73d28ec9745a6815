/*
 * Renders a gRPC status as the connectors' one-line text: the code's name in upper camel case,
 * then its message in quotes.
 */
#include "updater/engine/connectors/grpc/status_text.h"

#include <fmt/format.h>

namespace connectors::grpc {
namespace {

// Every name is a string literal, so the returned pointer stays valid for the whole program.
const char* codeName(::grpc::StatusCode code) {
  switch (code) {
    case ::grpc::StatusCode::OK: return "Ok";
    case ::grpc::StatusCode::CANCELLED: return "Cancelled";
    case ::grpc::StatusCode::UNKNOWN: return "Unknown";
    case ::grpc::StatusCode::INVALID_ARGUMENT: return "InvalidArgument";
    case ::grpc::StatusCode::DEADLINE_EXCEEDED: return "DeadlineExceeded";
    case ::grpc::StatusCode::NOT_FOUND: return "NotFound";
    case ::grpc::StatusCode::ALREADY_EXISTS: return "AlreadyExists";
    case ::grpc::StatusCode::PERMISSION_DENIED: return "PermissionDenied";
    case ::grpc::StatusCode::RESOURCE_EXHAUSTED: return "ResourceExhausted";
    case ::grpc::StatusCode::FAILED_PRECONDITION: return "FailedPrecondition";
    case ::grpc::StatusCode::ABORTED: return "Aborted";
    case ::grpc::StatusCode::OUT_OF_RANGE: return "OutOfRange";
    case ::grpc::StatusCode::UNIMPLEMENTED: return "Unimplemented";
    case ::grpc::StatusCode::INTERNAL: return "Internal";
    case ::grpc::StatusCode::UNAVAILABLE: return "Unavailable";
    case ::grpc::StatusCode::DATA_LOSS: return "DataLoss";
    case ::grpc::StatusCode::UNAUTHENTICATED: return "Unauthenticated";
    // A value outside the listed codes, such as one cast from a plain integer, reads as "Unknown",
    // the same as UNKNOWN.
    default: return "Unknown";
  }
}

}  // namespace

// For example, UNAVAILABLE with message refused gives: status: Unavailable, message: "refused".
// Quotes inside the message are inserted unescaped.
std::string statusText(const ::grpc::Status& status) {
  return fmt::format("status: {}, message: \"{}\"", codeName(status.error_code()), status.error_message());
}

}  // namespace connectors::grpc
