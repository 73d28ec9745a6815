// Runs an operation only while a condition on the vehicle state holds: the
// operation races a guard that watches the vehicle state, and a change that
// breaks the condition drops the operation at the point where it waits.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"

namespace updater::states {

using VehicleStateCondition = std::function<bool(const vehicle_connector::vehicle_state::VehicleState&)>;
using VehicleStateWatcher = runtime::WatchReceiver<vehicle_connector::vehicle_state::VehicleState>;

namespace detail {

struct GuardBroken {};

// Completes when the condition fails or the vehicle state's sender is gone.
boost::asio::awaitable<GuardBroken> watchCondition(std::shared_ptr<VehicleStateCondition> condition,
                                                   std::shared_ptr<VehicleStateWatcher> watcher);

// Which branch a race polls first when both finish in the same moment.
bool operationFirst();

template <typename Operation>
using OperationValue = typename std::invoke_result_t<Operation&>::value_type;

template <typename Operation>
boost::asio::awaitable<OperationValue<Operation>> runHeld(std::shared_ptr<Operation> operation) {
  co_return co_await (*operation)();
}

}  // namespace detail

// The operation's output, or nothing when the condition failed first (also
// when it failed before the operation could start). An abort of the calling
// task ends it with operation_aborted, never with nothing. `operation` is a
// callable that returns the awaitable; everything is copied before the first
// wait.
template <typename Operation>
boost::asio::awaitable<std::optional<detail::OperationValue<Operation>>> break_if_condition_fails(
    const VehicleStateCondition& conditionArgument, const VehicleStateWatcher& watcherArgument,
    const Operation& operationArgument) {
  // Reference parameters copied at once, on the heap: GCC 12 mishandles
  // coroutine parameters of class types that own memory.
  auto condition = std::make_shared<VehicleStateCondition>(conditionArgument);
  auto watcher = std::make_shared<VehicleStateWatcher>(watcherArgument);
  auto operation = std::make_shared<Operation>(operationArgument);
  using Value = detail::OperationValue<Operation>;
  std::optional<Value> result;
  // Taken as seen, so that the guard wakes for every change after this read.
  const auto state = watcher->borrowAndUpdate();
  if (!(*condition)(state)) co_return result;
  if (detail::operationFirst()) {
    auto raced = co_await runtime::raceBoth(detail::runHeld(operation), detail::watchCondition(condition, watcher));
    if (raced.first) result = std::move(raced.first);
  } else {
    auto raced = co_await runtime::raceBoth(detail::watchCondition(condition, watcher), detail::runHeld(operation));
    if (raced.second && !raced.first) result = std::move(raced.second);
  }
  // An abort of the calling task cuts off both branches: that is no broken
  // condition (callers would act on it), so the abort goes on upwards.
  const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  co_return result;
}

}  // namespace updater::states
