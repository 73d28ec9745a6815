/*
 * Sends the update's progress and completion reports to the backend through the shared report
 * client, one attempt each, and hands the client's result back unchanged. The progress path first
 * reads the watched vehicle state and refuses with kFullPrivacyRefusal unless privacy is off. The
 * completion path logs and calls the client directly.
 */
#include "updater/engine/states/report/reporter.h"

#include <utility>

#include "updater/common/log/log.h"

namespace updater::states::report {

namespace {
constexpr const char* kTarget = "updater::states::report";
}

Reporter::Reporter(std::shared_ptr<const ReportClient> client, VehicleStateWatcher vehicleState)
    : m_client(std::move(client)), m_vehicleState(std::move(vehicleState)) {}

boost::asio::awaitable<Result<void>> Reporter::execute_progress(
    const std::string& updateIdArgument, const reconcile::update_result::UpdateResult& resultArgument) const {
  // Copied first: GCC 12 and coroutine parameters.
  const std::string updateId = updateIdArgument;
  const reconcile::update_result::UpdateResult result = resultArgument;
  UPD_INFO(kTarget, "Sending Report of Update Progress to backend");
  // The progress report names the same refusal as the completion report.
  if (!m_vehicleState.borrow().privacy_is_off()) co_return fail(kFullPrivacyRefusal);
  // The call is built in its own statement and moved into the co_await, so no temporary of the
  // call spans the suspension.
  auto call = m_client->report_progress(updateId, result);
  auto outcome = co_await std::move(call);
  co_return outcome;
}

boost::asio::awaitable<Result<void>> Reporter::execute_completion(const std::string& updateIdArgument) const {
  // Copied into the frame, like the progress arguments, so the ID stays valid across the
  // suspension whatever happens to the caller's string.
  const std::string updateId = updateIdArgument;
  UPD_INFO(kTarget, "Sending Report of Update Completion to backend");
  auto call = m_client->report_completion(updateId);
  auto outcome = co_await std::move(call);
  co_return outcome;
}

}  // namespace updater::states::report
