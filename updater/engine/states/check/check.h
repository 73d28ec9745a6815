// The Check state: asks the update backend for the desired state and deployd
// for the installed modules, and hands the changes between them to
// reconciliation. Built once at initialisation; holds nothing between runs.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/backend/installer/installer.h"
#include "updater/common/error/error.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/states/check/manifest_client.h"
#include "updater/engine/states/report/report_client.h"
#include "updater/engine/states/state_orchestrator/schedule/rescheduler.h"
#include "updater/engine/states/update_context.h"
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"

namespace updater::states::check {

class Check {
 public:
  struct Parts {
    std::shared_ptr<const installer::Installer> installer;
    std::shared_ptr<const report::ReportClient> report_client;
    std::shared_ptr<const ManifestClient> manifest_client;
    runtime::WatchReceiver<vehicle_connector::vehicle_state::VehicleState> vehicle_state;
    // Until the next check after a completed or refused check.
    std::chrono::seconds update_interval;
    // Until the next check after a failed one.
    std::chrono::seconds failure_interval;
    // The pauses of the retry policies; tests inject a recording one.
    runtime::Sleeper sleep = runtime::realSleeper();
  };

  explicit Check(Parts parts) : m_parts(std::move(parts)) {}

  // Never fails: a failed check returns to Ready with the context unchanged.
  // Await the result at once: the context is copied when it starts.
  boost::asio::awaitable<state_orchestrator::schedule::Execution> execute(const context::UpdateContext& context) const;

  // The requests: the new update, or the report of why there is none.
  boost::asio::awaitable<Result<context::Update>> execute_internal(const context::UpdateContext& context) const;

  // The desired state that an update-list answer stands for.
  boost::asio::awaitable<Result<DesiredState>> handle_received_desiredstate(
      const tl::expected<DesiredState, GetDeploymentsError>& received, const context::UpdateContext& context) const;

  std::chrono::seconds update_interval() const noexcept { return m_parts.update_interval; }
  std::chrono::seconds failure_interval() const noexcept { return m_parts.failure_interval; }

 private:
  Parts m_parts;
};

}  // namespace updater::states::check
