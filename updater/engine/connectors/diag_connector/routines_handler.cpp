/*
 * Builds the routine stream for rid 0x0334. Its parts are the registration request, the settling
 * of the first answer through the shared settleRegistration, a log form for each message type, and
 * a handler that answers each message with exactly one start answer naming 0x0334.
 */
#include "updater/engine/connectors/diag_connector/routines_handler.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "updater/common/log/log.h"
#include "updater/engine/connectors/diag_connector/registration.h"

namespace connectors::diag_connector::routines_handler {
namespace {

constexpr const char* kTarget = "connectors::diag_connector::routines_handler";
namespace dm = diagnostic_messages::V0;

// The answer always names kUpdateRoutine, whatever rid the request carried.
Request startAnswer(dm::StartRoutineResp::ResultCode result) {
  Request reply;
  reply.mutable_start_routine_resp()->set_rid(kUpdateRoutine);
  reply.mutable_start_routine_resp()->set_result(result);
  return reply;
}

// Converts a payload to a list of numbers for logging; "\x05" becomes "[5]". The cast through
// unsigned char makes bytes of 0x80 and above print as 128 to 255 rather than as negative numbers.
std::string bytesList(const std::string& bytes) {
  std::vector<unsigned> numbers;
  for (const char c : bytes) numbers.push_back(static_cast<unsigned char>(c));
  return fmt::format("[{}]", fmt::join(numbers, ", "));
}

}  // namespace

std::string describe(const Response& message) {
  switch (message.msg_case()) {
    case Response::kRegistrationResp:
      return fmt::format("RegistrationResp(RegisterRoutinesResp {{ result: {}, rid: {} }})",
                         static_cast<int>(message.registration_resp().result()), message.registration_resp().rid());
    case Response::kStartRoutineReq:
      return fmt::format("StartRoutineReq(StartRoutineReq {{ rid: {}, payload: {} }})",
                         message.start_routine_req().rid(), bytesList(message.start_routine_req().payload()));
    case Response::kGetResultReq:
      return fmt::format("GetResultReq(GetRoutineResultReq {{ rid: {} }})", message.get_result_req().rid());
    case Response::kStopRoutineReq:
      return fmt::format("StopRoutineReq(StopRoutineReq {{ rid: {} }})", message.stop_routine_req().rid());
    default:
      return "None";
  }
}

Request registrationMessage() {
  Request request;
  request.mutable_registration_req()->add_rids(kUpdateRoutine);
  return request;
}

boost::asio::awaitable<grpc::Registration> handle_connect_routine(Stream& stream) {
  const auto id = [](const auto& answer) { return answer.rid(); };
  const auto show = [](const Response& message) { return describe(message); };
  const RegistrationWords words{kTarget, "rid", "routine"};
  const grpc::Registration settled = co_await settleRegistration(stream, words, id, show);
  co_return settled;
}

grpc::MessageHandler<Request, Response> new_message_handler(const RoutineCallback& onStart) {
  return [onStart](const Response& message) -> std::vector<Request> {
    // Only a start request for 0x0334 calls onStart, answering SUCCESS if the check was queued and
    // FAILED if not. Every other message gets NOT_SUPPORTED without calling onStart, whether it is
    // a stop, a get-result, a late registration answer, an empty message or another rid.
    if (message.has_start_routine_req() && message.start_routine_req().rid() == kUpdateRoutine) {
      return {startAnswer(onStart() ? dm::StartRoutineResp::SUCCESS : dm::StartRoutineResp::FAILED)};
    }
    return {startAnswer(dm::StartRoutineResp::NOT_SUPPORTED)};
  };
}

}  // namespace connectors::diag_connector::routines_handler
