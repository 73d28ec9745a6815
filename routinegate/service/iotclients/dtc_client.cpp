/*
 * Handles one RequestModifyDtcUnary call. run picks set or clear from the message's case. modify
 * refuses DTCs of more than three bytes, and otherwise forwards the request to the platform and
 * waits for its answer. fillResponse then writes that answer into the set or clear branch of the
 * caller's response. A message with neither case gets INVALID_ARGUMENT "Invalid DTC message" and
 * the response is left as it was.
 */
#include "routinegate/service/iotclients/dtc_client.h"

#include <memory>
#include <utility>

namespace iotclients {

namespace dm = diagnostic_messages::V0;

namespace {

// SetDtcResp and ClearDtcResp number their results alike.
int dtcResult(int status) {
  // Statuses not listed here, such as NOT_READY, map to NOT_SPECIFIED.
  switch (status) {
    case internaldiagtypes::VALID: return dm::SetDtcResp::SUCCESS;
    case internaldiagtypes::FAILED: return dm::SetDtcResp::FAILED;
    case internaldiagtypes::INVALID_DATA: return dm::SetDtcResp::INVALID_DATA;
    case internaldiagtypes::NOT_SUPPORTED: return dm::SetDtcResp::NOT_SUPPORTED;
    case internaldiagtypes::PLATFORM_ISSUE: return dm::SetDtcResp::PLATFORM_ISSUE;
    default: return dm::SetDtcResp::NOT_SPECIFIED;
  }
}

// 0xFFFFFF is the largest DTC accepted, and 0x1000000 the smallest one refused.
constexpr std::uint64_t kDtcLimit = 0x1000000;  // a DTC has three bytes

}  // namespace

DtcClient::DtcClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry,
                     const dm::DtcIotToPlatformMsg& request, dm::DtcPlatformToIotMsg& response,
                     platform_connector::IPlatformConnector& platform)
    : IIotClient(context, std::move(registry)),
      log_("IotConn"),
      peer_(context.getPeer()),
      request_(request),
      response_(response),
      platform_(platform) {}

grpc::Status DtcClient::run() {
  switch (request_.msg_case()) {
    case dm::DtcIotToPlatformMsg::kSetDtcReq:
      log_->info("Client {} sent {}", peer_, request_.set_dtc_req().GetTypeName());
      return modify(request_.set_dtc_req().dtc(), true);
    case dm::DtcIotToPlatformMsg::kClearDtcReq:
      log_->info("Client {} sent {}", peer_, request_.clear_dtc_req().GetTypeName());
      return modify(request_.clear_dtc_req().dtc(), false);
    default:
      log_->warn("Client {} sent unknown/not implemented DTC message clossing connexion.", peer_);
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "Invalid DTC message", "");
  }
}

grpc::Status DtcClient::modify(std::uint64_t dtc, bool set) {
  const char* verb = set ? "setting" : "clearing";
  log_->debug("Client {} requested {} of DTC. ", peer_, verb);
  // The request is built before the range check but handed to the platform only for ids below
  // kDtcLimit.
  auto request = std::make_shared<internaldiagtypes::DtcRequest>(dtc, set ? internaldiagtypes::Set
                                                                         : internaldiagtypes::Clear);
  if (dtc >= kDtcLimit) {
    log_->warn("Client {} requested {} of {}  DTC.Invalid ID. ", peer_, verb, dtc);
    // The response body is filled with INVALID_DATA even though the call itself returns
    // INVALID_ARGUMENT.
    fillResponse(internaldiagtypes::DtcResponse(dtc, internaldiagtypes::INVALID_DATA), set);
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "The dtcfcc is invalid, it should be 3 bytes long. ", "");
  }
  log_->debug("Client {} requested {} of {}  DTC. ", peer_, verb, dtc);
  platform_.requestDtc(request);
  // Waits on the platform's answer and copies it, with the id the platform reports, into the
  // response.
  fillResponse(*request->waitForResponse(), set);
  return grpc::Status::OK;
}

void DtcClient::fillResponse(const internaldiagtypes::DtcResponse& answer, bool set) {
  log_->debug("Send dtc response to client");
  // The single integer feeds both branches, relying on the shared numbering of the two result
  // enums.
  const int result = dtcResult(answer.status);
  if (set) {
    auto* resp = response_.mutable_set_dtc_resp();
    resp->set_dtc(answer.id);
    resp->set_result(static_cast<dm::SetDtcResp::ResultCode>(result));
    log_->info("Sending DTC response for to client {} - {} - dtcdfcc: 0x{:X}", peer_,
               dm::SetDtcResp::ResultCode_Name(result), answer.id);
  } else {
    auto* resp = response_.mutable_clear_dtc_resp();
    resp->set_dtc(answer.id);
    resp->set_result(static_cast<dm::ClearDtcResp::ResultCode>(result));
    log_->info("Sending Clear DTC response for to client {} - {} - dtcdfcc: 0x{:X}", peer_,
               dm::ClearDtcResp::ResultCode_Name(result), answer.id);
  }
}

void DtcClient::cancel() { context_.cancel(); }

}  // namespace iotclients
