/*
 * Builds the measurement stream for did 0x0369. Its parts are the registration request, the
 * settling of the first answer through settleRegistration, a log form for each message, and a
 * handler that replies to measurement requests with the serialized record.
 */
#include "updater/engine/connectors/diag_connector/measurement_handler.h"

#include "updater/common/log/log.h"
#include "updater/engine/connectors/diag_connector/registration.h"

namespace connectors::diag_connector::measurement_handler {
namespace {

constexpr const char* kTarget = "connectors::diag_connector::measurement_handler";

}  // namespace

// Messages with no handled case, including an unset message, show as "None".
std::string describe(const Response& message) {
  switch (message.msg_case()) {
    case Response::kRegistrationResp:
      return fmt::format("RegistrationResp(RegisterMeasurementsResp {{ result: {}, did: {} }})",
                         static_cast<int>(message.registration_resp().result()), message.registration_resp().did());
    case Response::kMeasurementReq:
      return fmt::format("MeasurementReq(GetMeasurementReq {{ did: {}, unique_request_id: {} }})",
                         message.measurement_req().did(), message.measurement_req().unique_request_id());
    default:
      return "None";
  }
}

Request registrationMessage() {
  Request request;
  request.mutable_registration_req()->add_dids(kUpdateStatus);
  return request;
}

boost::asio::awaitable<grpc::Registration> handle_connect_measurement(Stream& stream) {
  const auto id = [](const auto& answer) { return answer.did(); };
  const auto show = [](const Response& message) { return describe(message); };
  const RegistrationWords words{kTarget, "did", "did"};
  const grpc::Registration settled = co_await settleRegistration(stream, words, id, show);
  co_return settled;
}

grpc::MessageHandler<Request, Response> new_message_handler(const MeasurementCallback& measure) {
  return [measure](const Response& message) -> std::vector<Request> {
    // The record is fetched before any check, so every message takes a copy, including those that
    // get no reply.
    const updater::diagnostics::Measurement record = measure(MeasurementRequest::Measurement0369);
    if (!message.has_measurement_req()) {
      UPD_ERROR(kTarget, "Received unknown Request on Measurement Stream from routinegate");
      return {};
    }
    const auto& request = message.measurement_req();
    // A request for any other did is logged in decimal and answered with nothing; 0x0368, for
    // example, shows as 872.
    if (request.did() != kUpdateStatus) {
      UPD_ERROR(kTarget, "Received Measurement request for unregistered did: {}", request.did());
      return {};
    }
    const std::vector<std::uint8_t> payload = record.serialize();
    UPD_INFO(kTarget, "Received Measurement request for did {}", request.did());
    Request reply;
    auto* answer = reply.mutable_measurement_resp();
    answer->set_did(kUpdateStatus);
    // The reply repeats the request's unique_request_id next to the fixed did.
    answer->set_unique_request_id(request.unique_request_id());
    // The serialized bytes go into the protobuf string field byte for byte.
    answer->set_payload(std::string(payload.begin(), payload.end()));
    return {reply};
  };
}

}  // namespace connectors::diag_connector::measurement_handler
