// The engine's side of the operating-mode transitions: waiting for one while
// a state runs or while suspended, and confirming a completed transition to
// the health client, which answers the health connector only then.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/connectors/health_connector/op_mode_transition.h"
#include "updater/engine/states/update_context.h"

namespace updater::states::off {

// How long the engine offers a confirmation before it transitions anyway.
inline constexpr std::chrono::seconds kConfirmationLimit{12};

struct ShutdownRequested {};
struct Suspend {
  health_connector_health::ConfirmationSender confirm;
  context::UpdateContext context;
};
using Interruption = std::variant<ShutdownRequested, Suspend>;

// Waits for a transition while a state runs. A KON is confirmed at once, on
// a task of its own so that the end of the wait cannot drop the answer, and
// the wait goes on; a KOFF suspends with the given context. Await the result
// at once: the context is copied when it starts.
boost::asio::awaitable<Interruption> wait_for_interrupt_state(
    health_connector_health::TransitionReceiver& receiver, const context::UpdateContext& context,
    std::chrono::steady_clock::duration confirmationLimit = kConfirmationLimit);

// Waits while suspended: the KON's confirmation sender, or nothing for a
// shutdown request. A second KOFF is confirmed at once.
boost::asio::awaitable<std::optional<health_connector_health::ConfirmationSender>> wait_for_resumption(
    health_connector_health::TransitionReceiver& receiver,
    std::chrono::steady_clock::duration confirmationLimit = kConfirmationLimit);

// Hands the confirmation over within the limit; a time-out or a vanished
// responder is logged and the transition goes ahead all the same.
boost::asio::awaitable<void> confirm_mode_transition(const health_connector_health::ConfirmationSender& sender,
                                                     std::string_view mode,
                                                     std::chrono::steady_clock::duration limit = kConfirmationLimit);
boost::asio::awaitable<void> confirm_suspension(const health_connector_health::ConfirmationSender& sender,
                                                std::chrono::steady_clock::duration limit = kConfirmationLimit);
boost::asio::awaitable<void> confirm_resumption(const health_connector_health::ConfirmationSender& sender,
                                                std::chrono::steady_clock::duration limit = kConfirmationLimit);

}  // namespace updater::states::off
