// Runs an operation only while full privacy mode is off: it is not started
// when privacy is on, and it is dropped at its current waiting point as soon
// as privacy comes on (nothing that would leave the vehicle may go out then).
#pragma once

#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"

namespace updater::states::privacy_gate {

using VehicleStateWatcher = runtime::WatchReceiver<vehicle_connector::vehicle_state::VehicleState>;

// Completes once privacy is on, or once the vehicle state's sender is gone.
inline boost::asio::awaitable<bool> privacyTurnsOn(const VehicleStateWatcher& watcherArgument) {
  auto watcher = watcherArgument;  // copied first: GCC 12 and coroutine parameters
  for (;;) {
    auto wait = watcher.changed();
    const bool changed = co_await std::move(wait);
    if (!changed) co_return true;
    if (!watcher.borrowAndUpdate().privacy_is_off()) co_return true;
  }
}

// The operation's output, or nothing when privacy was on first or came on
// while it ran.
template <typename R>
boost::asio::awaitable<std::optional<R>> runWhilePrivacyOff(const VehicleStateWatcher& watcherArgument,
                                                            boost::asio::awaitable<R>& operationArgument) {
  auto watcher = watcherArgument;
  auto operation = std::move(operationArgument);
  if (!watcher.borrowAndUpdate().privacy_is_off()) co_return std::nullopt;
  auto guard = privacyTurnsOn(watcher);
  auto race = runtime::raceBoth(std::move(operation), std::move(guard));
  auto results = co_await std::move(race);
  // An abort of the calling task cuts off both branches: that is no result
  // of privacy, and the abort goes on upwards.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  co_return std::move(results.first);
}

}  // namespace updater::states::privacy_gate
