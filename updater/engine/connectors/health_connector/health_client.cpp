/*
 * Keeps one client attached to the health connector's bidirectional stream. Each round dials the
 * endpoint on a fresh channel, opens the stream, and races a writer, which registers and then
 * forwards answers one at a time, against a reader that dispatches heartbeat and state-change
 * requests. Handlers pass answers to the writer through a rendezvous channel. A state change goes
 * to the engine as a transition and is answered from a separately spawned task once the engine
 * confirms, so reading goes on meanwhile. `runClient` repeats rounds forever: at once after a
 * clean end, after the configured pause after an error.
 */
#include "updater/engine/connectors/health_connector/health_client.h"

#include <stdexcept>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "health_services.grpc.pb.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"
#include "updater/common/url/url.h"
#include "updater/engine/connectors/grpc/bidi_stream.h"
#include "updater/engine/connectors/grpc/endpoint.h"
#include "updater/engine/connectors/grpc/status_text.h"
#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/task_handle.h"

namespace health_connector_health {
namespace {

namespace hm = HealthMessages::V1;
using Stream = connectors::grpc::BidiStream<hm::ClientHealthMessage, hm::PlatformHealthMessage>;
using OutgoingReceiver = updater::runtime::RendezvousReceiver<hm::ClientHealthMessage>;

// Log targets: the plain one for reconnect errors, the others for connection and state-change
// lines.
constexpr const char* kTarget = "health_connector_health";
constexpr const char* kConnectTarget = "health_connector_health::connect";
constexpr const char* kStateTarget = "health_connector_health::state";

// The endpoint URL as the connection lines show it: its text with everything
// from the start of its authority up to its last "@" cut out. Where that
// leaves the parsed URL without user name and password, it is shown part by
// part.
std::string urlDebug(const std::string& text) {
  const auto parsed = updater::url::Url::parse(text);
  // Text that does not parse is shown as a quoted debug string of its shown form.
  if (!parsed) return fmt::format("{:?}", updater::url::shown(text));
  const updater::url::Url url = parsed->withoutCredentials();
  // When the shown form of the credential-free URL differs from its href, the text's shown form is
  // used instead of the part-by-part struct.
  if (updater::url::shown(url) != url.href()) return fmt::format("{:?}", updater::url::shown(text));
  updater::debug::DebugWriter w;
  const std::optional<std::string> host = url.hasHost() ? std::optional<std::string>(url.host()) : std::nullopt;
  const std::optional<std::uint16_t> port = url.port();
  // The password field is written empty whatever the URL held.
  updater::debug::DebugStruct(w, "Url")
      .field("scheme", url.scheme())
      .field("username", url.username())
      .field("password", std::optional<std::string>())
      .field("host", host)
      .field("port", port)
      .field("path", url.path())
      .field("query", url.query())
      .field("fragment", url.fragment())
      .finish();
  return w.take();
}

boost::asio::awaitable<void> waitForever() {
  const auto executor = co_await boost::asio::this_coro::executor;  // own statement: GCC 12
  // A timer set to the largest time point, so the wait ends only when the coroutine is cancelled.
  boost::asio::steady_timer timer(executor, boost::asio::steady_timer::time_point::max());
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The outgoing stream: the registration first, then what the channel hands
// over, one write at a time. A failed write ends the stream as a failed read
// does: the channel closes, so an answer being handed over is dropped, and
// the call is cancelled, so the read loop ends with the call's status. Never
// completes; ends by cancellation.
boost::asio::awaitable<bool> feed(std::shared_ptr<Stream> stream, std::shared_ptr<OutgoingReceiver> outgoing) {
  hm::ClientHealthMessage registration;
  registration.mutable_registration_req()->set_client_name(kRegistrationName);
  // The registration goes out before any answer. If that write fails, the loop never runs.
  bool open = co_await stream->write(registration);
  while (open) {
    const std::optional<hm::ClientHealthMessage> next = co_await outgoing->receive();
    // An empty receive means the channel closed. The call is then left alone for the reader to
    // end.
    if (!next) {
      UPD_WARN(kConnectTarget, "health connector channel disconnected");
      break;
    }
    open = co_await stream->write(*next);
  }
  // Only a failed write closes the channel and cancels the call.
  if (!open) {
    outgoing->close();
    stream->cancel();
  }
  // Stays pending once writing is over, so this side never settles the race by returning.
  co_await waitForever();
  co_return false;
}

// Reads and handles one message at a time until the stream ends. The call
// counts as accepted once the health connector's first message arrived; an
// error before that is a refused registration.
boost::asio::awaitable<updater::Result<void>> readLoop(std::shared_ptr<Stream> stream,
                                                       std::shared_ptr<OutgoingSender> outgoing,
                                                       const TransitionSender& transitions,
                                                       const HealthOptions& options, std::string shown) {
  // Whether any message arrived yet; it decides which context an error gets.
  bool accepted = false;
  for (;;) {
    const std::optional<hm::PlatformHealthMessage> message = co_await stream->read();
    if (!message) {
      // A read yielding nothing means the stream ended, and `finish` gives the call's status.
      const ::grpc::Status status = co_await stream->finish();
      if (!status.ok()) {
        // Before the first message, an error reads as a refused registration on the shown URL;
        // afterwards, as a failed fetch.
        std::string context = accepted ? std::string("Failed to fetch the next platform health message")
                                       : "Failed to register for health messages stream on " + shown;
        co_return tl::unexpected(updater::Error(connectors::grpc::statusText(status)).context(std::move(context)));
      }
      UPD_WARN(kConnectTarget, "Platform signal stream finished. Reconnecting immediately.");
      // A clean end returns success, so `runClient` reconnects with no pause.
      co_return updater::Result<void>{};
    }
    if (!accepted) {
      accepted = true;
      UPD_DEBUG(kConnectTarget, "Registered for health messages stream on {}", shown);
    }
    // Handlers run inline, one message at a time; messages of any other kind are skipped.
    if (message->has_check_heartbeat_req()) {
      // The reader waits here until the answer is taken from the rendezvous, so answers go out in
      // request order.
      co_await connect::handle_heart_beat_request(message->check_heartbeat_req(), *outgoing);
    } else if (message->has_state_change_req()) {
      co_await state::handle_state_change(static_cast<int>(message->state_change_req().target_signal()), transitions,
                                          *outgoing, options);
    }
  }
}

}  // namespace

namespace connect {

boost::asio::awaitable<void> handle_heart_beat_request(const hm::CheckHeartbeatReq& requestArg,
                                                       const OutgoingSender& outgoingArg) {
  // Copies the arguments into the coroutine frame, since referenced objects need not outlive the
  // first suspension.
  const hm::CheckHeartbeatReq request = requestArg;
  const OutgoingSender outgoing = outgoingArg;
  // Requests for any other client name are logged and left unanswered.
  if (request.client_name() != kRegistrationName) {
    UPD_WARN(kConnectTarget, "ignoring heart beat request for: {}", request.client_name());
    co_return;
  }
  hm::ClientHealthMessage answer;
  answer.mutable_check_heartbeat_resp()->set_client_name(request.client_name());
  answer.mutable_check_heartbeat_resp()->set_unique_request_id(request.unique_request_id());
  // False when the channel closed; the answer is then dropped and only logged.
  const bool taken = co_await outgoing.send(std::move(answer));
  if (!taken) UPD_ERROR(kConnectTarget, "Failed to send HeartBeat response: {}", "channel closed");
}

boost::asio::awaitable<updater::Result<void>> connect_once_with(connectors::grpc::Transport& transport,
                                                                const std::string& endpointArg,
                                                                const TransitionSender& transitionsArg,
                                                                ConnectionLogger logger,
                                                                const HealthOptions& optionsArg) {
  // Copied into the frame for the same reason as in the handlers: the caller's references may not
  // outlive a suspension.
  const std::string endpoint = endpointArg;
  const TransitionSender transitions = transitionsArg;
  const HealthOptions options = optionsArg;
  const auto executor = co_await boost::asio::this_coro::executor;
  // The sender goes to the reader's handlers, the receiver to the writer.
  auto [sender, receiver] = updater::runtime::makeRendezvous<hm::ClientHealthMessage>(executor);
  const auto outgoing = std::make_shared<OutgoingSender>(std::move(sender));
  const auto incoming = std::make_shared<OutgoingReceiver>(std::move(receiver));

  // An unparsable endpoint throws instead of returning an error, and `runClient` does not catch
  // it.
  const std::string target = connectors::grpc::dialTarget(endpoint, "Health Connector Url cannot be parsed");
  // A fresh channel each round, so every attempt dials its own connection.
  auto channel = connectors::grpc::Transport::channel(target);
  const updater::Result<void> connected = co_await transport.connect(channel, options.connectTimeout);
  // The logger hears of every dial attempt, successful or not, before a failure returns.
  logger(connected.has_value(), endpoint);
  if (!connected) co_return tl::unexpected(connected.error());
  const std::string shown = urlDebug(endpoint);
  UPD_DEBUG(kConnectTarget, "Connected to {}", shown);

  // Shared into the opener, so the stub lives as long as the opener does.
  const auto stub = std::shared_ptr<HealthServices::V1::HealthService::Stub>(
      HealthServices::V1::HealthService::NewStub(channel));
  const Stream::Opener opener = [stub](::grpc::ClientContext* context, ::grpc::CompletionQueue* queue) {
    return stub->PrepareAsyncRegisterForHealthMessagesStream(context, queue);
  };
  const std::shared_ptr<Stream> stream = Stream::open(transport, opener);

  auto writer = feed(stream, incoming);
  auto reader = readLoop(stream, outgoing, transitions, options, shown);
  // The reader's result decides the round; the writer's part is discarded.
  auto [result, unused] = co_await updater::runtime::raceBoth(std::move(reader), std::move(writer));
  (void)unused;
  // A missing reader result counts as a failed round, so `runClient` pauses before the next.
  if (!result) co_return updater::fail("health stream ended unexpectedly");
  co_return std::move(*result);
}

}  // namespace connect

namespace state {

boost::asio::awaitable<void> handle_state_change(int targetSignal, const TransitionSender& transitionsArg,
                                                 const OutgoingSender& outgoingArg, const HealthOptions& optionsArg) {
  const TransitionSender transitions = transitionsArg;
  const OutgoingSender outgoing = outgoingArg;
  const HealthOptions options = optionsArg;
  const auto executor = co_await boost::asio::this_coro::executor;
  // A fresh confirmation channel per request: its sender travels with the transition, its receiver
  // goes to the responder.
  auto [confirmSender, confirmReceiver] = updater::runtime::makeRendezvous<Confirmed>(executor);
  std::optional<OpModeTransition> transition;
  // Only Koff and Kon produce a transition. NotSpecified and unknown values return without any
  // answer.
  switch (targetSignal) {
    case hm::NOT_SPECIFIED:
      UPD_INFO(kStateTarget, "Received 'NotSpecified' signal");
      co_return;
    case hm::KOFF:
      UPD_DEBUG(kStateTarget, "Received 'Koff' signal");
      transition.emplace(Koff{std::move(confirmSender)});
      break;
    case hm::KON:
      UPD_DEBUG(kStateTarget, "Received 'Kon' signal");
      transition.emplace(Kon{std::move(confirmSender)});
      break;
    default:
      UPD_WARN(kStateTarget, "Could not convert signal '{}': {}", targetSignal, "invalid enumeration value");
      co_return;
  }
  // The engine has at most `handOverLimit` to take the transition.
  const updater::runtime::HandOver outcome = co_await transitions.sendWithin(std::move(*transition), options.handOverLimit);
  // A closed transition channel is treated as a broken invariant and thrown, not logged.
  if (outcome == updater::runtime::HandOver::Closed) throw std::logic_error("health state senders never disconnect");
  if (outcome == updater::runtime::HandOver::TimedOut) {
    // Truncated to whole seconds for the log: a 1500 ms limit shows as 1.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.handOverLimit).count();
    UPD_INFO(kStateTarget, "Timed out after {} seconds while waiting for health state change status.", seconds);
    co_return;
  }
  // The loop goes on reading; the answer follows the engine's confirmation.
  auto responder = [receiver = std::make_shared<ConfirmationReceiver>(std::move(confirmReceiver)), outgoing,
                    targetSignal]() { return respond_with(*receiver, outgoing, targetSignal); };
  // Spawned so this handler returns at once and the read loop keeps reading while the confirmation
  // is pending.
  updater::runtime::spawn(executor, std::move(responder), updater::runtime::OnPanic::EndTask);
}

boost::asio::awaitable<void> respond_with(ConfirmationReceiver& confirmationArg, const OutgoingSender& outgoingArg,
                                          int targetSignal) {
  // Moves the receiver out of the shared holder into this frame before the first suspension.
  ConfirmationReceiver confirmation = std::move(confirmationArg);
  const OutgoingSender outgoing = outgoingArg;
  const std::optional<Confirmed> confirmed = co_await confirmation.receive();
  // When the engine drops the confirmation sender, the request stays unanswered.
  if (!confirmed) {
    UPD_WARN(kStateTarget, "Confirmation channel closed prematurely: {}", "channel closed");
    co_return;
  }
  hm::ClientHealthMessage answer;
  // The answer echoes the requested signal, not a state read back from the engine.
  answer.mutable_state_change_resp()->set_current_signal(static_cast<hm::TargetSignal>(targetSignal));
  const bool taken = co_await outgoing.send(std::move(answer));
  if (!taken) UPD_ERROR(kStateTarget, "Failed to send StateChange response: {}", "channel closed");
}

}  // namespace state

namespace {

// What one client loop needs, held by the coroutine in one heap object. Only the transport stays a
// reference, so it must outlive the loop.
struct ClientTask {
  connectors::grpc::Transport& transport;
  std::string endpoint;
  TransitionSender transitions;
  ConnectionLogger logger;
  HealthOptions options;
};

boost::asio::awaitable<void> runClient(std::shared_ptr<ClientTask> task) {
  for (;;) {
    const updater::Result<void> ended = co_await connect::connect_once_with(
        task->transport, task->endpoint, task->transitions, task->logger, task->options);
    // A clean end reconnects at once.
    if (ended) continue;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(task->options.reconnectPause).count();
    UPD_ERROR(kTarget, "Reconnect to health connector after {} seconds: {:#}", seconds, ended.error());
    // The pause goes through the options' sleeper, not a timer of its own.
    co_await task->options.sleep(task->options.reconnectPause);
  }
}

}  // namespace

boost::asio::awaitable<void> connect_with(connectors::grpc::Transport& transport, const std::string& endpoint,
                                          const TransitionSender& transitions, ConnectionLogger logger,
                                          const HealthOptions& options) {
  // Not a coroutine itself: the arguments are copied into `ClientTask` before returning, so the
  // caller's references need not outlive this call.
  return runClient(std::make_shared<ClientTask>(ClientTask{transport, endpoint, transitions, logger, options}));
}

}  // namespace health_connector_health
