/*
 * The three background tasks that follow a reconciliation: the completion report, the
 * current-modules report and the container validation. The collaborators and timing sit in one
 * immutable Parts object behind a shared_ptr. Each spawned task captures that pointer, so a body
 * keeps its reporter, clients and timing alive even after this object is gone. stop and the
 * destructor abort and empty the three handles, and start spawns fresh tasks.
 */
#include "updater/engine/states/reconcile/completion_tasks/completion_tasks.h"

#include <optional>
#include <utility>

#include "updater/common/error/error.h"
#include "updater/common/log/log.h"
#include "updater/engine/states/break_if/break_if_condition_fails.h"
#include "updater/engine/states/retry/retry_with_exponential_backoff.h"

namespace updater::states::reconcile::completion_tasks {

namespace {

constexpr const char* kTarget = "updater::states::reconcile::completion_tasks";

using Parts = CompletionTasks::Parts;

// One pass of the completion task.
boost::asio::awaitable<Result<void>> reportCompletionOnce(const std::shared_ptr<const Parts>& partsArgument,
                                                          const std::string& updateIdArgument) {
  // Copied first: GCC 12 and coroutine parameters.
  const std::shared_ptr<const Parts> parts = partsArgument;
  const std::string updateId = updateIdArgument;
  const auto reporter = parts->reporter;
  // Refuses at once while privacy mode is on, without touching the backend. The outer loop logs
  // the refusal and tries again after report_pause.
  if (!reporter->vehicle_state().borrow().privacy_is_off()) co_return fail(report::kFullPrivacyRefusal);
  const auto policy = retry::reportCompletion();
  // The attempt captures the reporter and id by value, so the retry loop can call it again on each
  // try.
  const auto attempt = [reporter, updateId] { return reporter->execute_completion(updateId); };
  // Retries the attempt with exponential backoff; its waits go through timing.retry_sleep, so
  // tests can replace them.
  const auto retried = [policy, attempt, parts] {
    return retry::RetryWithExponentialBackoff::for_err_async(policy, attempt, parts->timing.retry_sleep);
  };
  const VehicleStateCondition privacyOff = &vehicle_connector::vehicle_state::VehicleState::privacy_is_off;
  // Wraps the whole retry loop so that it is broken off once the vehicle state no longer reports
  // privacy off.
  auto gated = break_if_condition_fails(privacyOff, reporter->vehicle_state(), retried);
  auto outcome = co_await std::move(gated);
  // An empty outcome means the privacy gate broke off the retries. It becomes an error, so the
  // outer loop pauses and starts a new pass.
  if (!outcome) co_return fail("full privacy was activated");
  co_return std::move(*outcome);
}

boost::asio::awaitable<void> completionBody(const std::shared_ptr<const Parts>& partsArgument,
                                            const std::string& updateIdArgument) {
  // Copied first: GCC 12 and coroutine parameters.
  const std::shared_ptr<const Parts> parts = partsArgument;
  const std::string updateId = updateIdArgument;
  // Ends only when a pass succeeds. Each failure is logged at debug level and followed by
  // report_pause, 300 s by default. For example, if the backend is down for 12 minutes, later
  // passes start about 5, 10 and 15 minutes in, plus the time spent in retries.
  for (;;) {
    auto pass = reportCompletionOnce(parts, updateId);
    const auto outcome = co_await std::move(pass);
    if (outcome) co_return;
    UPD_DEBUG(kTarget, "Error sending completion to backend {}", outcome.error());
    auto pause = parts->timing.pause(parts->timing.report_pause);
    co_await std::move(pause);
  }
}

boost::asio::awaitable<void> currentModulesBody(const std::shared_ptr<const Parts>& partsArgument) {
  const std::shared_ptr<const Parts> parts = partsArgument;
  for (;;) {
    // The same loop shape as the completion task, but each pass is a single execute call, with no
    // privacy check or inner retry here.
    auto pass = parts->currentModules->execute();
    const auto outcome = co_await std::move(pass);
    if (outcome) co_return;
    UPD_DEBUG(kTarget, "Error sending current modules: {}", outcome.error());
    auto pause = parts->timing.pause(parts->timing.report_pause);
    co_await std::move(pause);
  }
}

boost::asio::awaitable<void> validateBody(const std::shared_ptr<const Parts>& partsArgument,
                                          const context::UpdateContext& contextArgument) {
  const std::shared_ptr<const Parts> parts = partsArgument;
  const context::UpdateContext context = contextArgument;
  // Never returns on its own and ends only through its abort. Between passes it waits
  // validation_pause, 600 s by default.
  for (;;) {
    // When there is no update, a pass only waits. start spawns this task only for an installed
    // update anyway.
    if (context.update) {
      auto pass = parts->validator->execute_validate_running_container(*context.update);
      co_await std::move(pass);
    }
    auto pause = parts->timing.pause(parts->timing.validation_pause);
    co_await std::move(pause);
  }
}

void abortTask(runtime::TaskHandle& handle) {
  // Swapped for an empty handle first, so the member is empty afterwards. A second call finds an
  // invalid handle and does nothing.
  auto taken = std::exchange(handle, runtime::TaskHandle{});
  if (taken.valid()) taken.abort();
}

}  // namespace

// Parts is built once here and never changes, so every spawned task can share it.
CompletionTasks::CompletionTasks(boost::asio::any_io_executor executor, std::shared_ptr<const report::Reporter> reporter,
                                 std::shared_ptr<const current_modules::CurrentModules> currentModules,
                                 std::shared_ptr<const container_validator::ContainerValidator> validator,
                                 CompletionTaskTiming timing)
    : m_executor(std::move(executor)),
      m_parts(std::make_shared<const Parts>(
          Parts{std::move(reporter), std::move(currentModules), std::move(validator), std::move(timing)})) {}

// The same three aborts as stop, without the log line.
CompletionTasks::~CompletionTasks() {
  abortTask(m_validation);
  abortTask(m_completion);
  abortTask(m_currentModules);
}

// Running stop when no tasks are running does nothing beyond the log line.
void CompletionTasks::stop() {
  UPD_DEBUG(kTarget, "Reconciling and stopping regular tasks");
  abortTask(m_validation);
  abortTask(m_completion);
  abortTask(m_currentModules);
}

boost::asio::awaitable<void> CompletionTasks::try_send_progress(const std::string& updateIdArgument,
                                                                const update_result::UpdateResult& resultArgument) {
  // The parameters are copied before the first suspension. The reporter is held through its own
  // shared_ptr copy, so it stays alive across the await.
  const std::string updateId = updateIdArgument;
  const update_result::UpdateResult result = resultArgument;
  const auto reporter = m_parts->reporter;
  // Sent once; a failure is dropped without a line of its own.
  auto report = reporter->execute_progress(updateId, result);
  co_await std::move(report);
}

// In a reconciliation this follows stop; it assigns the newly spawned handles to the members.
void CompletionTasks::start(const context::UpdateContext& context) {
  UPD_DEBUG(kTarget, "Starting completion tasks");
  // Only an installed update is reported complete and validated: a pending
  // one (never installed) is treated like no update, so that neither a
  // completion nor the removal of containers of the running deployment
  // follows from it.
  const bool installed = context.update && context.update->completed_at;
  if (installed) {
    UPD_DEBUG(kTarget, "Starting completion");
    // Captures the shared parts and a copy of the update id, so the task does not depend on the
    // context once start returns.
    m_completion = runtime::spawn(m_executor, [parts = m_parts, id = context.update->desired_state.update_id] {
      return completionBody(parts, id);
    });
  }
  UPD_DEBUG(kTarget, "Starting current modules task");
  // The current-modules report is spawned in every case, with or without an update.
  m_currentModules = runtime::spawn(m_executor, [parts = m_parts] { return currentModulesBody(parts); });
  if (installed) {
    UPD_DEBUG(kTarget, "Starting validation");
    // The whole context is copied into the lambda for the same reason.
    m_validation = runtime::spawn(m_executor, [parts = m_parts, copy = context] { return validateBody(parts, copy); });
  } else {
    UPD_DEBUG(kTarget, "Not starting validation without an update");
  }
}

// Runs a body without spawning, on the same parts. The arguments are bound by reference and copied
// only when the body starts, so the result must be awaited at once.
boost::asio::awaitable<void> CompletionTasks::completion(const std::string& updateId) const {
  return completionBody(m_parts, updateId);
}

boost::asio::awaitable<void> CompletionTasks::current_modules() const { return currentModulesBody(m_parts); }

boost::asio::awaitable<void> CompletionTasks::validate(const context::UpdateContext& context) const {
  return validateBody(m_parts, context);
}

}  // namespace updater::states::reconcile::completion_tasks
