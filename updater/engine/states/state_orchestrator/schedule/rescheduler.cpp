/*
 * Awaits a state's execution and, when it asks for a later run, spawns a time trigger on the
 * current executor. The trigger's task handle travels back with the next state and context.
 */
#include "updater/engine/states/state_orchestrator/schedule/rescheduler.h"

#include <boost/asio/this_coro.hpp>

#include "updater/common/log/log.h"
#include "updater/engine/trigger/time_trigger.h"

namespace updater::states::state_orchestrator::schedule {

namespace {

runtime::TaskHandle spawnTimer(const boost::asio::any_io_executor& executor, trigger::TimeTrigger trigger) {
  // The trigger is moved into the task's lambda, so the spawned task owns it.
  return runtime::spawn(executor, [trigger = std::move(trigger)]() { return trigger.execute(); });
}

}  // namespace

boost::asio::awaitable<RescheduledState> Rescheduler::reschedule(boost::asio::awaitable<Execution> execution) const {
  Execution next = co_await std::move(execution);
  // With no reschedule time, no timer is spawned and the handle stays empty.
  if (!next.time) co_return RescheduledState{std::move(next.state), std::move(next.context), std::nullopt};
  UPD_DEBUG("updater::states::state_orchestrator::schedule", "Rescheduled {} to run in {}", m_name,
            debug::debugString(*next.time));
  // Built in its own statements: GCC 12 mishandles temporaries of an
  // expression that also holds a co_await.
  const auto executor = co_await boost::asio::this_coro::executor;
  // The rescheduler's name and slot sender go to the trigger along with the requested duration.
  trigger::TimeTrigger timer{m_name, next.time->duration, m_name, m_sender};
  auto handle = spawnTimer(executor, std::move(timer));
  co_return RescheduledState{std::move(next.state), std::move(next.context), std::move(handle)};
}

}  // namespace updater::states::state_orchestrator::schedule
