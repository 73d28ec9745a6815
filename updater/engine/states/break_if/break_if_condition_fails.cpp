/*
 * Holds the guard that break_if_condition_fails races against its operation, plus the coin flip
 * that picks which branch the race polls first.
 */
#include "updater/engine/states/break_if/break_if_condition_fails.h"

namespace updater::states::detail {

boost::asio::awaitable<GuardBroken> watchCondition(std::shared_ptr<VehicleStateCondition> condition,
                                                   std::shared_ptr<VehicleStateWatcher> watcher) {
  for (;;) {
    const bool changed = co_await watcher->changed();
    // changed() yielding false means the sender is gone, which also ends the guard.
    if (!changed) co_return GuardBroken{};
    const auto state = watcher->borrowAndUpdate();
    if (!(*condition)(state)) co_return GuardBroken{};
  }
}

bool operationFirst() {
  thread_local std::minstd_rand random{std::random_device{}()};
  return std::bernoulli_distribution(0.5)(random);
}

}  // namespace updater::states::detail
