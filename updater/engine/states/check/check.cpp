/*
 * Runs the check state. It gates on the vehicle state, fetches the desired state from the manifest
 * client and the installed modules from the installer, each under its own retry policy, then
 * derives the change set. On success it moves to Reconcile with the new update in the context.
 * Every other outcome returns to Ready; a failed check reschedules after failure_interval, the
 * rest after update_interval. handle_received_desiredstate turns a failed manifest fetch into
 * either a reused previous desired state or an error, reporting a parse failure that carries an
 * update ID to the backend.
 */
#include "updater/engine/states/check/check.h"

#include <utility>
#include <vector>

#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"
#include "updater/engine/diagnostics/measurement.h"
#include "updater/engine/states/check/change_set_derivation.h"
#include "updater/engine/states/retry/retry_with_exponential_backoff.h"

namespace updater::states::check {

namespace {

constexpr const char* kTarget = "updater::states::check";

using retry::RetryWithExponentialBackoff;
using state_orchestrator::schedule::Execution;
using state_orchestrator::schedule::RescheduleTime;

// Hands the desired modules' name and version pairs to diagnostics.
void updateMeasurement(const std::vector<Module>& modules) {
  std::vector<diagnostics::NameVersion> entries;
  entries.reserve(modules.size());
  for (const auto& module : modules) entries.push_back({module.name, module.version});
  diagnostics::update_desired_modules(entries);
  UPD_DEBUG("updater::diagnostics", "Updated desired Modules for Measurement");
}

}  // namespace

boost::asio::awaitable<Execution> Check::execute(const context::UpdateContext& contextArgument) const {
  // Copied into the frame so the coroutine does not depend on the caller's object past its first
  // suspension.
  const context::UpdateContext context = contextArgument;
  // Read once and released: holding it would keep the vehicle's writers
  // waiting for the whole check.
  const auto vehicle = m_parts.vehicle_state.borrow();
  if (vehicle.is_full_privacy_mode_active) {
    UPD_INFO(kTarget, "FullPrivacy activated. Returning to Ready");
    co_return Execution{State::Ready{}, context, RescheduleTime{m_parts.update_interval}};
  }
  // A check needs both clamp 15 on and a mobile network connection; either one missing returns to
  // Ready.
  if (!(vehicle.is_clamp15_on && vehicle.is_mobile_network_connected)) {
    UPD_INFO(kTarget, "Check not allowed in current Vehicle state");
    co_return Execution{State::Ready{}, context, RescheduleTime{m_parts.update_interval}};
  }

  auto update = co_await execute_internal(context);
  if (!update) {
    UPD_ERROR(kTarget, "Checking: {:#}", update.error());
    co_return Execution{State::Ready{}, context, RescheduleTime{m_parts.failure_interval}};
  }
  // A copy of the incoming context with only the update replaced.
  context::UpdateContext next = context;
  next.update = std::move(*update);
  co_return Execution{State::Reconcile{}, std::move(next), RescheduleTime{m_parts.update_interval}};
}

boost::asio::awaitable<Result<context::Update>> Check::execute_internal(
    const context::UpdateContext& contextArgument) const {
  const context::UpdateContext context = contextArgument;
  UPD_DEBUG(kTarget, "Getting update manifest");
  const auto manifestPolicy = retry::checkForUpdate();
  // Captures its own copy of the client handle; each retry asks for the manifest with no entity
  // tag.
  const auto getManifest = [client = m_parts.manifest_client] {
    return client->get_manifest(std::nullopt);
  };
  // Retries while the fetch fails, as manifestPolicy allows; the last outcome, success or error,
  // goes on to handle_received_desiredstate.
  const auto received = co_await RetryWithExponentialBackoff::for_err_async(manifestPolicy, getManifest, m_parts.sleep);
  auto desired = co_await handle_received_desiredstate(received, context);
  // The error is passed on unchanged.
  if (!desired) co_return tl::unexpected(std::move(desired.error()));

  const auto modulesPolicy = retry::getLocalModules();
  // Turns the installer's error into a Result error through its text, so the retry and the caller
  // see the common error type.
  const auto getState = [installer = m_parts.installer]() -> boost::asio::awaitable<Result<installer::ModuleDescriptors>> {
    auto state = co_await installer->get_state();
    if (!state) co_return fail(state.error().to_string());
    co_return std::move(*state);
  };
  auto installed = co_await RetryWithExponentialBackoff::for_err_async(modulesPolicy, getState, m_parts.sleep);
  // Adds which step failed to the installer error.
  if (!installed) co_return tl::unexpected(std::move(installed.error()).context("Could not get corvane current state"));

  auto changes = derive_change_set(desired->modules, *installed);
  // Diagnostics are updated only after both fetches succeeded.
  updateMeasurement(desired->modules);
  UPD_DEBUG(kTarget, "Determined changes are: {}", debug::debugString(changes));
  // An empty change set logs the context's previous update for reference.
  if (changes.changes.empty()) UPD_DEBUG(kTarget, "Nothing to do: {}", debug::debugString(context.update));
  co_return context::Update{std::move(*desired), std::move(changes), std::nullopt};
}

boost::asio::awaitable<Result<DesiredState>> Check::handle_received_desiredstate(
    const tl::expected<DesiredState, GetDeploymentsError>& receivedArgument,
    const context::UpdateContext& contextArgument) const {
  // Both arguments are copied into the frame for the same reason as in execute.
  const auto received = receivedArgument;
  const context::UpdateContext context = contextArgument;
  if (received) co_return *received;
  const auto& error = received.error();
  // Not modified: reuse the desired state of the previous update, if the context holds one.
  if (error.get<GetDeploymentsError::NotModified>()) {
    if (context.update) co_return context.update->desired_state;
    // The check sends no entity tag, so the backend has no reason to answer
    // this way; the check fails and the next one asks again.
    const std::string text =
        "Desired state has not been modified with etag, but there is no previous desired state. This is unexpected "
        "and I exit";
    UPD_ERROR(kTarget, "{}", text);
    co_return fail(text);
  }
  if (const auto* parsing = error.get<GetDeploymentsError::ParsingFailed>()) {
    // Without an update ID there is nothing to report against, so only the parse error goes back.
    if (!parsing->update_id) {
      UPD_WARN(kTarget, "Could not parse UpdateList and received no update ID");
      co_return tl::unexpected(parsing->err);
    }
    // The parse error is reported as the update's overall error; a failed report only warns, and
    // the parse error is returned either way.
    reconcile::update_result::UpdateResult result;
    result.overall_error = parsing->err.message();
    const std::string updateId = *parsing->update_id;
    const auto reported = co_await m_parts.report_client->report_progress(updateId, std::move(result));
    if (!reported) UPD_WARN(kTarget, "Cannot report progress: {}", reported.error());
    co_return tl::unexpected(parsing->err);
  }
  // Any other error is returned as it came.
  co_return tl::unexpected(error.get<GetDeploymentsError::Other>()->err);
}

}  // namespace updater::states::check
