/*
 * Answers one RequestCoding call. run asks the platform for coding under the fixed id kCodingId,
 * blocks for the answer, and writes its result code into the caller's response, adding the coding
 * bytes only on a valid status. If the call was cancelled during the wait, run returns CANCELLED
 * and leaves the response untouched.
 */
#include "routinegate/service/iotclients/coding_client.h"

#include <memory>
#include <utility>

namespace iotclients {

namespace dm = diagnostic_messages::V0;

namespace {

// There is no INVALID_DATA case here, so it and any status not listed become FAILED.
dm::CodingResp::ResultCode codingResult(int status) {
  switch (status) {
    case internaldiagtypes::VALID: return dm::CodingResp::SUCCESS;
    case internaldiagtypes::NOT_AVAILABLE: return dm::CodingResp::UNKNOWN;
    case internaldiagtypes::NOT_READY: return dm::CodingResp::NOT_READY;
    case internaldiagtypes::NOT_ALLOWED: return dm::CodingResp::NOT_ALLOWED;
    default: return dm::CodingResp::FAILED;
  }
}

}  // namespace

// The request and response are held by reference, so both must outlive run().
CodingClient::CodingClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
                           const dm::CodingReq& request, dm::CodingResp& response,
                           platform_connector::IPlatformConnector& platform)
    : IIotClient(context, std::move(registry)),
      log_("IotConn"),
      request_(request),
      response_(response),
      platform_(platform) {}

grpc::Status CodingClient::run() {
  auto request = std::make_shared<internaldiagtypes::CodingRequest>(kCodingId);
  platform_.requestCoding(request);
  const auto answer = request->waitForResponse();
  // Checked only after the wait ends, so a cancelled call still holds the thread until the
  // platform answers.
  if (context_.isCancelled()) {
    log_->warn("Client cancelled coding request: {}", context_.getPeer());
    return grpc::Status(grpc::StatusCode::CANCELLED, "RoutineGate cancelled", "");
  }
  const auto result = codingResult(answer->status);
  response_.set_result(result);
  if (answer->status == internaldiagtypes::VALID) {
    response_.set_payload(std::string(answer->payload.begin(), answer->payload.end()));
  }
  log_->info("Sending Coding response to client {} with ResultCode {}", context_.getPeer(),
             dm::CodingResp::ResultCode_Name(result));
  log_->debug("Sending coding request to client: {}", context_.getPeer());
  return grpc::Status::OK;
}

void CodingClient::cancel() { context_.cancel(); }

}  // namespace iotclients
