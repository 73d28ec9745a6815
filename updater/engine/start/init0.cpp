// GCC 12 reports the coroutine frames of this file (and of the races they
// await) as freed by a delete that does not match their allocation; both are
// Asio's own frame operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "updater/engine/start/init0.h"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "updater/common/log/log.h"
#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/rendezvous.h"
#include "updater/engine/runtime/sleep.h"

namespace updater::states::init0 {

namespace {

constexpr const char* kTarget = "updater::states::init0";
constexpr const char* kOrchestratorTarget = "updater::states::state_orchestrator";

boost::asio::awaitable<bool> rung(const std::shared_ptr<runtime::Notify>& doorbell) {
  const auto held = doorbell;
  co_await held->notified();
  co_return true;
}

boost::asio::awaitable<bool> idle(connectors::grpc::Transport& transport) {
  co_await transport.idle();
  co_return true;
}

boost::asio::awaitable<bool> elapsed(std::chrono::steady_clock::duration limit) {
  co_await runtime::sleepFor(limit);
  co_return true;
}

// The aborted connector tasks give their calls back to gRPC asynchronously;
// the health connector is told of a suspension only once they have ended.
boost::asio::awaitable<void> awaitConnectorsEnded(connectors::grpc::Transport& transport,
                                                  std::chrono::steady_clock::duration limit) {
  auto ended = idle(transport);
  auto timeUp = elapsed(limit);
  auto raced = co_await runtime::raceBoth(std::move(ended), std::move(timeUp));
  if (!raced.first) {
    UPD_WARN(kTarget, "{} gRPC calls still open after {} ms; going on all the same", transport.liveCalls(),
             std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  }
}

// gRPC completes the health client's call on its own threads; it must have
// ended while the runtime it reports to still exists.
boost::asio::awaitable<void> endHealthMonitor(std::vector<runtime::TaskHandle>& tasks,
                                              connectors::grpc::Transport& transport) {
  for (auto& task : tasks) task.abort();
  co_await awaitConnectorsEnded(transport, std::chrono::seconds(2));
}

// The engine's life after the transition sources are running.
boost::asio::awaitable<Result<void>> run(const settings::Settings& settings, const Transports& transports,
                                         const StartOptions& options,
                                         health_connector_health::TransitionReceiver& receiver,
                                         const std::shared_ptr<runtime::Notify>& shutdownRequested);

// What a suspension frees; the orchestrator's other parts stay for the resumption.
void freeResources(state_orchestrator::StateOrchestrator& orchestrator) {
  UPD_DEBUG(kOrchestratorTarget, "Free Stateorchestrator resources");
  orchestrator.vehicle_connector.reset();
  UPD_DEBUG(kOrchestratorTarget, "Free all tasks");
  UPD_DEBUG("updater::states::reconcile", "Stopping reconciler tasks");
  orchestrator.reconcile->stopCompletionTasks();
  orchestrator.scheduled_triggers.abortAll();
}

}  // namespace

boost::asio::awaitable<Result<void>> start(const settings::Settings& settingsArgument, const Transports& transportsArgument,
                                           const StartOptions& optionsArgument) {
  const settings::Settings settings = settingsArgument;
  const Transports transports = transportsArgument;
  StartOptions options = optionsArgument;
  options.cycle.transport = &transports.connectors;
  const auto executor = co_await boost::asio::this_coro::executor;

  auto shutdownRequested = std::make_shared<runtime::Notify>();
  std::vector<runtime::TaskHandle> monitor;
  // The engine keeps no sender: the channel lives as long as the health client.
  auto receiver = [&] {
    auto channel = runtime::makeRendezvous<health_connector_health::OpModeTransition>(executor);
    monitor = trigger::health::start_health_monitor(executor, transports.health, channel.first, shutdownRequested,
                                                    options.monitor);
    return std::move(channel.second);
  }();
  auto result = co_await run(settings, transports, options, receiver, shutdownRequested);
  co_await endHealthMonitor(monitor, transports.health);
  co_return result;
}

namespace {

boost::asio::awaitable<Result<void>> run(const settings::Settings& settings, const Transports& transports,
                                         const StartOptions& options,
                                         health_connector_health::TransitionReceiver& receiver,
                                         const std::shared_ptr<runtime::Notify>& shutdownRequested) {
  // Transitions are not taken while initialising; a shutdown request ends it.
  auto initialising = state_orchestrator::init(settings, options.init);
  auto shutdown = rung(shutdownRequested);
  auto initialised = co_await runtime::raceBoth(std::move(initialising), std::move(shutdown));
  if (initialised.second) {
    UPD_INFO(kTarget, "Application vantor-app Shutting Down");
    co_return Result<void>{};
  }
  if (!*initialised.first) co_return tl::unexpected(std::move(initialised.first->error()));
  std::unique_ptr<state_orchestrator::StateOrchestrator> orchestrator = std::move(**initialised.first);
  UPD_INFO(kTarget, "Application vantor-app Boot Completed");

  State state = State::Reconcile{};
  context::UpdateContext context;
  for (;;) {
    auto cycle = co_await state_orchestrator::start(*orchestrator, receiver, state, context, options.cycle);
    if (!cycle) co_return tl::unexpected(std::move(cycle.error()));
    auto* suspend = std::get_if<off::Suspend>(&*cycle);
    if (suspend == nullptr) break;
    const context::UpdateContext saved = suspend->context;
    UPD_DEBUG(kTarget, "Suspending vantor-app");
    freeResources(*orchestrator);
    co_await awaitConnectorsEnded(transports.connectors, options.connectorsEndLimit);
    co_await off::confirm_suspension(suspend->confirm, options.cycle.confirmationLimit);
    auto resumption = co_await off::wait_for_resumption(receiver, options.cycle.confirmationLimit);
    if (!resumption) break;
    UPD_DEBUG(kTarget, "Resuming vantor-app");
    co_await off::confirm_resumption(*resumption, options.cycle.confirmationLimit);
    state = State::Reconcile{};
    context = saved;
  }
  UPD_INFO(kTarget, "Application vantor-app Shutting Down");
  // The connector tasks and their calls end with the engine rather than with the runtime.
  orchestrator->scheduled_triggers.abortAll();
  orchestrator->first_checks.abortAll();
  co_await awaitConnectorsEnded(transports.connectors, options.connectorsEndLimit);
  orchestrator.reset();
  co_return Result<void>{};
}

}  // namespace

}  // namespace updater::states::init0
