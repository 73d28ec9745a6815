/*
 * Runs the Reconcile state on one update context and always returns Ready. execute stops the
 * completion tasks first, then decides from the context and one vehicle-state snapshot. With no
 * pending update or full privacy on, it finishes at once. With terminal 15 off or no mobile
 * network, it asks to be rescheduled. Otherwise runUpdate downloads, then installs, each under its
 * own retry policy sharing m_retrySleep. A failed step reports its error through the completion
 * tasks. Success stamps completed_at and goes through finish, which is the only place that
 * restarts the completion tasks.
 */
#include "updater/engine/states/reconcile/reconcile.h"

#include "updater/common/log/log.h"
#include "updater/engine/states/retry/retry_with_exponential_backoff.h"

namespace updater::states::reconcile {

namespace {

constexpr const char* kTarget = "updater::states::reconcile";

using retry::RetryWithExponentialBackoff;
using vehicle_connector::vehicle_state::VehicleState;

// True only when an update exists and has no completed_at. So "no update" and "already completed"
// both take the plain finish path.
bool isPending(const context::UpdateContext& context) { return context.update && !context.update->completed_at; }

// The download under its retry policy, as the operation that a change of the
// vehicle state may drop.
struct DownloadWithRetries {
  std::shared_ptr<download::DownloadStep> download;
  ChangeSet changes;
  runtime::Sleeper sleep;

  // Each call builds a fresh retry::download() policy and repeats execute_download_state until it
  // succeeds or the policy gives up. With a download that always fails, the test sees four
  // attempts and waits of 2, 4 and 8 seconds through sleep.
  boost::asio::awaitable<download::DownloadStep::Outcome> operator()() const {
    const RetryWithExponentialBackoff policy = retry::download();
    // Captures this, so the struct must stay alive for every retry. changes is passed by reference
    // to each attempt.
    const auto once = [this] { return download->execute_download_state(changes); };
    co_return co_await RetryWithExponentialBackoff::for_err_async(policy, once, sleep);
  }
};

}  // namespace

Reconcile::Reconcile(std::shared_ptr<download::DownloadStep> download, std::shared_ptr<const install::Install> install,
                     std::shared_ptr<completion_tasks::CompletionTaskControl> completionTasks,
                     VehicleStateWatcher vehicleState, runtime::Sleeper retrySleep,
                     state_orchestrator::schedule::RescheduleTime rescheduleTime)
    : m_download(std::move(download)),
      m_install(std::move(install)),
      m_completionTasks(std::move(completionTasks)),
      m_vehicleState(std::move(vehicleState)),
      m_retrySleep(std::move(retrySleep)),
      m_rescheduleTime(rescheduleTime) {}

boost::asio::awaitable<Reconcile::Execution> Reconcile::execute(const context::UpdateContext& contextArgument) {
  // Without this copy, the caller's reference could dangle once the coroutine suspends in
  // runUpdate.
  const context::UpdateContext context = contextArgument;
  // Stopped on every path. finish restarts them but rescheduled does not, so a run that asks to be
  // rescheduled leaves them stopped until a later reconciliation finishes.
  m_completionTasks->stop();
  if (!isPending(context)) {
    UPD_DEBUG(kTarget, "No pending update.");
    co_return finish(context);
  }
  // One snapshot decides all entry checks. Changes after this point are seen only through the
  // condition in downloadImages.
  const VehicleState state = m_vehicleState.borrow();
  // Full privacy ends the run without a reschedule time, unlike the vehicle-state refusal below.
  if (state.is_full_privacy_mode_active) {
    UPD_INFO(kTarget, "FullPrivacy activated. Returning to Ready");
    co_return finish(context);
  }
  // Either one missing is enough to refuse. The context comes back unchanged with m_rescheduleTime
  // attached.
  if (!state.is_clamp15_on || !state.is_mobile_network_connected) {
    UPD_INFO(kTarget, "Reconcile not allowed in current Vehicle state");
    co_return rescheduled(context);
  }
  // nullopt covers a failed download, a download dropped by privacy, and a failed install. All of
  // them reschedule.
  auto updated = co_await runUpdate(context);
  if (!updated) co_return rescheduled(context);
  co_return finish(*updated);
}

boost::asio::awaitable<std::optional<context::UpdateContext>> Reconcile::runUpdate(
    const context::UpdateContext& contextArgument) {
  const context::UpdateContext context = contextArgument;
  // isPending was checked in execute, so context.update is present here.
  const bool downloaded = co_await downloadImages(*context.update);
  if (!downloaded) co_return std::nullopt;
  const bool installed = co_await installModules(*context.update);
  if (!installed) co_return std::nullopt;
  // Only completed_at and first_flag change. Every other field, including second_flag, is carried
  // over. With completed_at set, isPending is false for this context, so executing it again
  // finishes without downloading.
  context::UpdateContext next = context;
  next.update->completed_at = std::chrono::steady_clock::now();
  next.first_flag = 0;
  co_return next;
}

boost::asio::awaitable<bool> Reconcile::downloadImages(const context::Update& updateArgument) {
  // Every value the waits below use is owned by this frame or by the
  // callables, never by a temporary (see for_err_async).
  const std::string updateId = updateArgument.desired_state.update_id;
  // Copies the shared pointer, the change set and the sleeper into a const object owned by this
  // frame.
  const DownloadWithRetries downloadWithRetries{m_download, updateArgument.change_set, m_retrySleep};
  UPD_INFO(kTarget, "Downloading Images");
  // If privacy switches on during a retry wait, the download is dropped. The test then sees one
  // attempt, a single 2-second wait, and no progress report.
  const VehicleStateCondition privacyIsOff = &VehicleState::privacy_is_off;
  auto downloaded = co_await break_if_condition_fails(privacyIsOff, m_vehicleState, downloadWithRetries);
  if (!downloaded) co_return false;  // full privacy came on: nothing leaves the vehicle
  if (*downloaded) co_return true;
  // Only the final failing attempt's result is reported. In the test, this is "attempt 4".
  co_await m_completionTasks->try_send_progress(updateId, downloaded->error());
  co_return false;
}

boost::asio::awaitable<bool> Reconcile::installModules(const context::Update& updateArgument) {
  const context::Update update = updateArgument;
  UPD_INFO(kTarget, "Sending to Corvane");
  // Captures the shared pointer and a copy of the update by value, so each retry owns what it
  // needs across the waits.
  const auto installOnce = [install = m_install, update]() { return install->execute_install_state(update); };
  // With deployd unreachable, the test sees six install attempts with waits of 2, 4, 8, 16 and 30
  // seconds.
  const RetryWithExponentialBackoff policy = retry::install();
  auto installed = co_await RetryWithExponentialBackoff::for_err_async(policy, installOnce, m_retrySleep);
  if (installed) co_return true;
  co_await m_completionTasks->try_send_progress(update.desired_state.update_id, installed.error());
  co_return false;
}

// Restarts the completion tasks with exactly the context being returned. No reschedule time is
// attached.
Reconcile::Execution Reconcile::finish(const context::UpdateContext& context) {
  m_completionTasks->start(context);
  return Execution{State::Ready{}, context, std::nullopt};
}

Reconcile::Execution Reconcile::rescheduled(const context::UpdateContext& context) const {
  // Const and leaves the completion tasks stopped. The default reschedule time is kRescheduleTime,
  // 600 seconds.
  return Execution{State::Ready{}, context, m_rescheduleTime};
}

}  // namespace updater::states::reconcile
