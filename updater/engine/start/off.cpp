/*
 * Pulls operating-mode transitions off the rendezvous receiver and turns them into the engine's
 * decisions, then confirms each completed transition to the health client.
 * wait_for_interrupt_state runs beside a state and yields Suspend or ShutdownRequested;
 * wait_for_resumption runs while suspended and yields the KON's confirmation sender or nothing.
 * Both read through next, and any transition that is neither Koff nor Kon counts as a shutdown
 * request. Every confirmation goes through confirm_mode_transition.
 */
#include "updater/engine/start/off.h"

#include <string>

#include <boost/asio/this_coro.hpp>

#include "updater/common/log/log.h"
#include "updater/engine/runtime/panic.h"
#include "updater/engine/runtime/task_handle.h"

namespace updater::states::off {

namespace {

constexpr const char* kTarget = "updater::states::off";
// These mode names appear only in the warning texts; the Confirmed message that is sent carries no
// mode.
constexpr const char* kSuspended = "Suspended";
constexpr const char* kResumed = "Resumed";

// The next transition; every sender gone is a broken invariant.
boost::asio::awaitable<health_connector_health::OpModeTransition> next(
    health_connector_health::TransitionReceiver& receiver) {
  auto transition = co_await receiver.receive();
  if (!transition) runtime::fatal("Receiver for op mode transitions was closed");
  co_return std::move(*transition);
}

}  // namespace

boost::asio::awaitable<Interruption> wait_for_interrupt_state(health_connector_health::TransitionReceiver& receiver,
                                                              const context::UpdateContext& contextArgument,
                                                              std::chrono::steady_clock::duration confirmationLimit) {
  // Copied into the frame because the KOFF may arrive long after the caller's context has gone;
  // the copy is then moved into the Suspend.
  context::UpdateContext context = contextArgument;
  for (;;) {
    auto transition = co_await next(receiver);
    if (auto* koff = std::get_if<health_connector_health::Koff>(&transition)) {
      // run keeps this context and restores it after the resumption, while the state itself
      // restarts at Reconcile.
      co_return Suspend{std::move(koff->confirm), std::move(context)};
    }
    if (auto* kon = std::get_if<health_connector_health::Kon>(&transition)) {
      UPD_DEBUG(kTarget, "Received resume, but was not suspended.");
      // On a task of its own: the state running beside this wait may end at
      // any moment and cut the wait off, and the answer must not go with it.
      const auto executor = co_await boost::asio::this_coro::executor;
      // The lambda owns the sender and the limit, so the spawned task needs nothing from this
      // frame, which the race may destroy at any moment.
      auto confirm = [sender = std::move(kon->confirm), confirmationLimit]() {
        return confirm_resumption(sender, confirmationLimit);
      };
      runtime::spawn(executor, std::move(confirm), runtime::OnPanic::EndTask);
      continue;
    }
    co_return ShutdownRequested{};
  }
}

boost::asio::awaitable<std::optional<health_connector_health::ConfirmationSender>> wait_for_resumption(
    health_connector_health::TransitionReceiver& receiver, std::chrono::steady_clock::duration confirmationLimit) {
  for (;;) {
    auto transition = co_await next(receiver);
    if (auto* koff = std::get_if<health_connector_health::Koff>(&transition)) {
      UPD_DEBUG(kTarget, "Received suspend, but was already suspended.");
      // Awaited inline: nothing races this wait, but the next transition is read only once this
      // confirmation is taken or its limit passes, 12 s by default.
      co_await confirm_suspension(koff->confirm, confirmationLimit);
      continue;
    }
    if (auto* kon = std::get_if<health_connector_health::Kon>(&transition)) co_return std::move(kon->confirm);
    // A shutdown while suspended sends no confirmation; run leaves its loop for the shutdown path.
    co_return std::nullopt;
  }
}

boost::asio::awaitable<void> confirm_mode_transition(const health_connector_health::ConfirmationSender& senderArgument,
                                                     std::string_view modeArgument,
                                                     std::chrono::steady_clock::duration limit) {
  // Held by value: the frame would otherwise keep only a reference and a view, so the caller's
  // sender and string need outlive only the start.
  const health_connector_health::ConfirmationSender sender = senderArgument;
  const std::string mode(modeArgument);
  health_connector_health::Confirmed confirmed;
  const auto outcome = co_await sender.sendWithin(confirmed, limit);
  // Only a time-out or a closed channel is logged; any other outcome means the confirmation was
  // taken. duration_cast truncates, so a 12 s limit logs 12 but a 500 ms limit logs 0 seconds.
  if (outcome == runtime::HandOver::TimedOut) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    UPD_WARN(kTarget,
             "Timeout sending confirmation for '{}' mode transition after {} seconds. Will still transition to '{}' "
             "mode.",
             mode, seconds, mode);
  } else if (outcome == runtime::HandOver::Closed) {
    UPD_WARN(kTarget, "Disconnected sending '{}' mode transition. Will still transition to '{}' mode.", mode, mode);
  }
}

boost::asio::awaitable<void> confirm_suspension(const health_connector_health::ConfirmationSender& sender,
                                                std::chrono::steady_clock::duration limit) {
  co_await confirm_mode_transition(sender, kSuspended, limit);
}

boost::asio::awaitable<void> confirm_resumption(const health_connector_health::ConfirmationSender& sender,
                                                std::chrono::steady_clock::duration limit) {
  co_await confirm_mode_transition(sender, kResumed, limit);
}

}  // namespace updater::states::off
