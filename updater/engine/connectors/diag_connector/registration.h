// Settles the registration of one routine gate stream from its first message;
// the routine and the measurement stream differ only in their words and ids.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "updater/common/log/log.h"
#include "updater/engine/connectors/diag_connector/result_code.h"
#include "updater/engine/connectors/grpc/bidi_stream.h"
#include "updater/engine/connectors/grpc/connect.h"

namespace connectors::diag_connector {

struct RegistrationWords {
  const char* target;   // log target
  const char* idName;   // "rid" or "did"
  const char* refused;  // "routine" or "did", as the refusal line names the id
};

// Id(answer) gives the answer's id; Describe(message) the message's log form.
template <typename Request, typename Response, typename Id, typename Describe>
boost::asio::awaitable<grpc::Registration> settleRegistration(grpc::BidiStream<Request, Response>& stream,
                                                              const RegistrationWords& words, Id id,
                                                              Describe describe) {
  grpc::Registration ended;
  const std::optional<Response> message = co_await grpc::readDuringRegistration(stream, ended);
  if (!message) co_return ended;
  if (message->has_registration_resp()) {
    const auto& answer = message->registration_resp();
    const std::string result = resultCodeName(answer.result());
    if (result == "Success") {
      UPD_INFO(words.target, "Registered on Routine Gate for {} {}", words.idName, id(answer));
      co_return grpc::Registration{};
    }
    UPD_ERROR(words.target, "Routine Gate responded with {} to our register request for {} {}", result, words.refused,
              id(answer));
    co_return tl::unexpected(grpc::errors::Error{
        fmt::format("RoutineGate responded negative {} to {} {}", result, words.idName, id(answer))});
  }
  if (message->msg_case() == Response::MSG_NOT_SET) co_return grpc::Registration{};
  const std::string text = describe(*message);
  UPD_ERROR(words.target, "Routine Gate: Received no Register Response but {}", text);
  co_return tl::unexpected(grpc::errors::Error{"RoutineGate replied with unexpected " + text});
}

}  // namespace connectors::diag_connector
