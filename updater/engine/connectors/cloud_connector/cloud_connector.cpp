/*
 * Client of the cloud connector. connect retries until a gRPC channel is ready.
 * start_cloud_connector builds a stream opener on that channel, sends the registration request and
 * lets handle_connect settle the registration. After that, every command message goes to
 * new_message_handler's callback. Each stream end leads to a reconnect, with a pause from
 * ReconnectPause when the stream was barren. handleCommand only logs the payload and calls the
 * callback; it never sends a reply.
 */
#include "updater/engine/connectors/cloud_connector/cloud_connector.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "updater/common/log/log.h"
#include "updater/common/text/utf8.h"
#include "updater/common/url/shown_url.h"
#include "updater/engine/connectors/grpc/connect_until_ready.h"
#include "updater/engine/connectors/grpc/endpoint.h"
#include "updater/engine/connectors/grpc/reconnect_pause.h"

namespace connectors::cloud_connector {
namespace {

constexpr const char* kTarget = "connectors::cloud_connector";
using RegisterResp = cloud_connector_messages::v1::CommandRegisterResp;

// A number the schema does not name reads as NotSpecified.
RegisterResp::Status statusOf(const RegisterResp& resp) {
  // A status number that is not in the enum would otherwise reach Status_Name unnamed.
  return RegisterResp::Status_IsValid(resp.status()) ? resp.status() : RegisterResp::NotSpecified;
}

void handleCommand(const cloud_connector_messages::v1::CommandMessage& command, const CommandCallback& onCommand) {
  const std::string& payload = command.payload();
  std::vector<unsigned> numbers;
  numbers.reserve(payload.size());
  // Logs the payload as a list of byte values, so binary payloads stay readable.
  for (const char c : payload) numbers.push_back(static_cast<unsigned char>(c));
  UPD_DEBUG(kTarget, "Notification : {}, {}, [{}]", command.tolv_command_name(), command.tolv_message_id(),
            fmt::join(numbers, ", "));
  // Checks the level first, so the UTF-8 scan only runs when debug logging is on.
  if (updater::log::enabled(updater::log::Level::Debug, kTarget)) {
    // Only a debug aid: bytes that are no UTF-8 are not shown as text.
    if (updater::text::isValidUtf8(payload)) {
      UPD_DEBUG(kTarget, "notification payload : {}", payload);
    } else {
      UPD_DEBUG(kTarget, "notification payload : <{} bytes, not UTF-8>", payload.size());
    }
  }
  // The callback receives no part of the command. It only learns that one arrived.
  onCommand();
}

}  // namespace

Request registrationMessage() {
  Request request;
  request.mutable_cmdregisterreq()->set_command_name("QVNotify");
  request.mutable_cmdregisterreq()->set_client_id("%container_update");
  return request;
}

boost::asio::awaitable<std::shared_ptr<::grpc::Channel>> connect(grpc::Transport& transport,
                                                                 const std::string& endpointArg,
                                                                 const grpc::ConnectorOptions& options) {
  // The coroutine may outlive the caller's string, so it keeps its own copy before the first
  // suspension.
  const std::string endpoint = endpointArg;
  const std::string target = grpc::dialTarget(endpoint, "Cloud Connector Url cannot be parsed");
  // Captures the endpoint by value, for the same reason. The error log shows the address through
  // url::shown.
  const std::function<void(const updater::Result<void>&)> attempted = [endpoint](const auto& connected) {
    if (connected) {
      UPD_INFO(kTarget, "Connected to Cloud Connector");
    } else {
      UPD_ERROR(kTarget, "Could not connect to Cloud Connector at {}: {}", updater::url::shown(endpoint),
                connected.error());
    }
  };
  auto channel = co_await grpc::connectUntilReady(transport, target, options, attempted);
  co_return channel;
}

boost::asio::awaitable<grpc::Registration> handle_connect(Stream& stream) {
  for (;;) {
    grpc::Registration ended;
    // An empty result means the stream ended. Its outcome is then in ended.
    const std::optional<Response> envelope = co_await grpc::readDuringRegistration(stream, ended);
    if (!envelope) co_return ended;
    if (envelope->has_cmdregisterresp()) {
      const auto& resp = envelope->cmdregisterresp();
      const auto status = statusOf(resp);
      // Both the status and the command name must match; anything else fails the registration.
      if (status == RegisterResp::OkSubscribed && resp.tolv_command_name() == "QVNotify") {
        UPD_DEBUG(kTarget, "Cloud Connector register response {}, {}", resp.tolv_command_name(),
                  RegisterResp::Status_Name(status));
        co_return grpc::Registration{};
      }
      UPD_ERROR(kTarget, "Cloud Connector responded with '{}' and '{}' to our register request",
                RegisterResp::Status_Name(status), resp.tolv_command_name());
      co_return tl::unexpected(grpc::errors::Error{"Cloud Connector responded negative to registration request"});
    }
    if (envelope->has_cmdmessage()) {
      UPD_DEBUG(kTarget, "Received no Register Response but {}", envelope->cmdmessage().ShortDebugString());
      // Commands that arrive before the register response are logged and skipped.
      continue;
    }
    // An envelope with neither message also settles the registration as successful.
    co_return grpc::Registration{};  // an envelope without message counts as registered
  }
}

grpc::MessageHandler<Request, Response> new_message_handler(const CommandCallback& onCommand) {
  // Returns no requests, so the updater never answers a command.
  return [onCommand](const Response& envelope) -> std::vector<Request> {
    if (envelope.has_cmdmessage()) {
      handleCommand(envelope.cmdmessage(), onCommand);
    } else if (envelope.has_cmdregisterresp()) {
      UPD_DEBUG(kTarget,
                "Received Message: {}, which is invalid is this context and is ignored. Expecting Subscription "
                "Response",
                envelope.cmdregisterresp().ShortDebugString());
    } else {
      UPD_ERROR(kTarget,
                "Cloud Connector sent empty message without message. Unable to determine how to handle with this. "
                "Will be ignored");
    }
    return {};
  };
}

boost::asio::awaitable<void> start_cloud_connector(grpc::Transport& transport, const std::string& endpointArg,
                                                   const CommandCallback& onCommandArg,
                                                   const grpc::ConnectorOptions& optionsArg) {
  // Copies of the arguments, kept in the coroutine frame for the whole loop.
  const std::string endpoint = endpointArg;
  const grpc::ConnectorOptions options = optionsArg;
  const auto onMessage = new_message_handler(onCommandArg);
  const Request registration = registrationMessage();
  const grpc::RegistrationHandler<Request, Response> onRegistration = [](Stream& stream) {
    return handle_connect(stream);
  };
  grpc::ReconnectPause pause(options.firstBarrenPause, options.connectionPause);
  for (;;) {
    const auto channel = co_await connect(transport, endpoint, options);
    const auto stub = std::shared_ptr<cloud_connector_services::v1::TolvService::Stub>(
        cloud_connector_services::v1::TolvService::NewStub(channel));
    const Stream::Opener opener = [stub](::grpc::ClientContext* context, ::grpc::CompletionQueue* queue) {
      return stub->PrepareAsyncTolvCommandStream(context, queue);
    };
    // True resets the pause and reconnects at once. False waits for whatever the pause reports for
    // a barren stream.
    const bool delivered = co_await grpc::connect<Request, Response>(transport, registration, opener,
                                                                     onRegistration, onMessage);
    if (delivered) {
      pause.reset();
      continue;
    }
    const auto wait = pause.afterBarrenStream();
    // A zero wait skips the sleep.
    if (wait > std::chrono::steady_clock::duration::zero()) co_await options.sleep(wait);
  }
}

}  // namespace connectors::cloud_connector
