// GCC 12 reports the coroutine frames of this file (and of the races they
// await) as freed by a delete that does not match their allocation; both are
// Asio's own frame operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "updater/engine/start/engine_cycle.h"

#include <malloc.h>

#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "updater/common/log/log.h"
#include "updater/engine/connectors/start/cloud_connector_task.h"
#include "updater/engine/connectors/start/routine_gate_task.h"
#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/states/ready/ready.h"
#include "updater/engine/trigger/time_trigger.h"

namespace updater::states::state_orchestrator {

namespace {

constexpr const char* kTarget = "updater::states::state_orchestrator";

// The execution of one state; the references must outlive it. Always holds a
// value: the optional only lets the race build an empty result first.
boost::asio::awaitable<std::optional<RescheduledState>> execute(StateOrchestrator& orchestrator, const State& stateArgument,
                                                 const context::UpdateContext& contextArgument) {
  const State state = stateArgument;
  const context::UpdateContext context = contextArgument;
  if (state.is<State::Ready>()) co_return co_await ready::execute_ready_state(orchestrator.receivers, context);
  if (const auto* alert = std::get_if<State::FlashAlert>(&state.value())) {
    co_return co_await orchestrator.flash_alert_handler.execute_flash_alert_state(context, alert->alert);
  }
  if (state.is<State::Check>()) {
    const schedule::Rescheduler rescheduler(orchestrator.senders.check, "Check");
    auto execution = orchestrator.check->execute(context);
    co_return co_await rescheduler.reschedule(std::move(execution));
  }
  const schedule::Rescheduler rescheduler(orchestrator.senders.reconcile, "Reconcile");
  auto execution = orchestrator.reconcile->execute(context);
  co_return co_await rescheduler.reschedule(std::move(execution));
}

// The boot's reconciliation (settings, update list, reports) leaves the
// allocator's free pages at their peak; the first Ready gives them back, once
// per program.
void releaseBootMemory() {
  static std::once_flag once;
  std::call_once(once, [] { malloc_trim(0); });
}

void startConnectors(StateOrchestrator& orchestrator, const boost::asio::any_io_executor& executor,
                     const CycleOptions& options) {
  auto& transport = *options.transport;
  const auto check = orchestrator.senders.check;
  const auto connectorOptions = options.connectors;
  const auto cloudEndpoint = options.cloudConnectorEndpoint;
  const auto routineEndpoint = options.routineGateEndpoint;
  // A connector that breaks ends alone; the engine goes on without it.
  auto cloud = runtime::spawn(
      executor,
      [&transport, cloudEndpoint, check, connectorOptions] {
        return trigger::start::connect_cloud_connector_to(transport, cloudEndpoint, check, connectorOptions);
      },
      runtime::OnPanic::EndTask);
  auto routineGate = runtime::spawn(
      executor,
      [&transport, routineEndpoint, check, connectorOptions] {
        return trigger::start::connect_routine_gate(transport, routineEndpoint, check, connectorOptions);
      },
      runtime::OnPanic::EndTask);
  orchestrator.scheduled_triggers.store(std::move(cloud));
  orchestrator.scheduled_triggers.store(std::move(routineGate));
  // Apart from the cycle's tasks: a suspension lets the first check fire all the same.
  orchestrator.first_checks.store(
      runtime::spawn(executor, [timer = trigger::firstCheck(check)] { return timer.execute(); }));
}

}  // namespace

boost::asio::awaitable<Result<off::Interruption>> start(StateOrchestrator& orchestrator,
                                                        health_connector_health::TransitionReceiver& receiver,
                                                        const State& firstState,
                                                        const context::UpdateContext& firstContext,
                                                        const CycleOptions& options) {
  State state = firstState;
  context::UpdateContext context = firstContext;
  if (!orchestrator.vehicle_connector) {
    auto connector =
        co_await vehicle_connector::vehicle_connector(orchestrator.provider, orchestrator.settings.cl_sdk_config,
                                                      options.connect);
    if (!connector) co_return tl::unexpected(std::move(connector.error()));
    orchestrator.vehicle_connector = std::move(*connector);
  }
  UPD_INFO(kTarget, "Starting Connectors and Triggers");
  const auto executor = co_await boost::asio::this_coro::executor;
  startConnectors(orchestrator, executor, options);

  for (;;) {
    UPD_INFO(kTarget, "Going into State: {}", state.displayName());
    if (state.is<State::Ready>()) releaseBootMemory();
    auto execution = execute(orchestrator, state, context);
    auto interrupt = off::wait_for_interrupt_state(receiver, context, options.confirmationLimit);
    auto raced = co_await runtime::raceBoth(std::move(execution), std::move(interrupt));
    auto& next = raced.first;
    // A state that ended in the same moment as the transition still hands
    // its timer over, so that the suspension aborts it.
    if (next && *next && (*next)->trigger) orchestrator.scheduled_triggers.store(std::move(*(*next)->trigger));
    // A transition that arrived in the same moment is handled, not lost.
    if (raced.second) co_return std::move(*raced.second);
    if (!next || !*next) continue;
    state = std::move((*next)->state);
    context = std::move((*next)->context);
  }
}

}  // namespace updater::states::state_orchestrator
