// The Reconcile state: carries out a pending update (download, install),
// reports a failed attempt, and restarts the completion tasks. It always
// leads back to Ready; a refused or failed attempt asks for another run after
// the reschedule time.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/runtime/sleep.h"
#include "updater/engine/states/break_if/break_if_condition_fails.h"
#include "updater/engine/states/reconcile/completion_tasks/completion_task_control.h"
#include "updater/engine/states/reconcile/download/download_step.h"
#include "updater/engine/states/reconcile/install/install.h"
#include "updater/engine/states/state_orchestrator/schedule/rescheduler.h"

namespace updater::states::reconcile {

class Reconcile {
 public:
  static constexpr std::chrono::seconds kRescheduleTime{600};

  // retrySleep: the waits of the download and install retries.
  Reconcile(std::shared_ptr<download::DownloadStep> download, std::shared_ptr<const install::Install> install,
            std::shared_ptr<completion_tasks::CompletionTaskControl> completionTasks, VehicleStateWatcher vehicleState,
            runtime::Sleeper retrySleep = runtime::realSleeper(),
            state_orchestrator::schedule::RescheduleTime rescheduleTime = {kRescheduleTime});

  // The next state is always Ready. The context is copied before the first
  // wait; the Reconcile object must outlive the execution.
  boost::asio::awaitable<state_orchestrator::schedule::Execution> execute(const context::UpdateContext& context);

  // A suspension stops the completion tasks; the next reconciliation starts them again.
  void stopCompletionTasks() { m_completionTasks->stop(); }

 private:
  using Execution = state_orchestrator::schedule::Execution;

  // Downloads and installs; the new context on success, nothing when the
  // attempt was refused, abandoned or failed.
  boost::asio::awaitable<std::optional<context::UpdateContext>> runUpdate(const context::UpdateContext& context);
  // Each true on success; a failure has been reported.
  boost::asio::awaitable<bool> downloadImages(const context::Update& update);
  boost::asio::awaitable<bool> installModules(const context::Update& update);
  Execution finish(const context::UpdateContext& context);
  Execution rescheduled(const context::UpdateContext& context) const;

  std::shared_ptr<download::DownloadStep> m_download;
  std::shared_ptr<const install::Install> m_install;
  std::shared_ptr<completion_tasks::CompletionTaskControl> m_completionTasks;
  VehicleStateWatcher m_vehicleState;
  runtime::Sleeper m_retrySleep;
  state_orchestrator::schedule::RescheduleTime m_rescheduleTime;
};

}  // namespace updater::states::reconcile
