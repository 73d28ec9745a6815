/*
 * The Ready state waits on the trigger receivers and maps the first trigger to the next state. A
 * check trigger leads to Check, a reconcile trigger leads to Reconcile, and the remaining
 * alternative is taken as a flash alert. The context passes through unchanged, and the result
 * never carries a trigger on.
 */
#include "updater/engine/states/ready/ready.h"

#include <utility>
#include <variant>

#include "updater/common/log/log.h"

namespace updater::states::ready {

namespace {
constexpr const char* kTarget = "updater::states::ready";
}

boost::asio::awaitable<RescheduledState> execute_ready_state(trigger::channels::Receivers& receivers,
                                                             const context::UpdateContext& contextArgument) {
  // Copied before the first suspension, so the coroutine does not rely on the caller's reference
  // afterwards.
  const context::UpdateContext context = contextArgument;
  auto trigger = co_await receivers.receive();
  if (const auto* check = std::get_if<trigger::channels::CheckTrigger>(&trigger)) {
    UPD_INFO(kTarget, "Received Signal to update from {}", check->origin);
    co_return RescheduledState{State::Check{}, context, std::nullopt};
  }
  if (std::holds_alternative<trigger::channels::ReconcileTrigger>(trigger)) {
    UPD_INFO(kTarget, "Received Signal to reconcile");
    co_return RescheduledState{State::Reconcile{}, context, std::nullopt};
  }
  // Neither a check nor a reconcile trigger, so the variant must hold the flash alert. It is moved
  // into the FlashAlert state, and nothing is logged here.
  auto alert = std::get<trigger::channels::FlashAlert>(std::move(trigger));
  co_return RescheduledState{State::FlashAlert{std::move(alert)}, context, std::nullopt};
}

}  // namespace updater::states::ready
