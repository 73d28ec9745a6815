// The update's reports to the backend: the progress report of a failed
// reconciliation and the completion report. Neither goes out while full
// privacy mode is on.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/states/reconcile/update_result/update_result.h"
#include "updater/engine/states/report/report_client.h"
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"

namespace updater::states::report {

class Reporter {
 public:
  using VehicleStateWatcher = runtime::WatchReceiver<vehicle_connector::vehicle_state::VehicleState>;

  Reporter(std::shared_ptr<const ReportClient> client, VehicleStateWatcher vehicleState);

  // One attempt each; await at once (the arguments are copied when it starts).
  boost::asio::awaitable<Result<void>> execute_progress(const std::string& updateId,
                                                        const reconcile::update_result::UpdateResult& result) const;
  boost::asio::awaitable<Result<void>> execute_completion(const std::string& updateId) const;

  const VehicleStateWatcher& vehicle_state() const noexcept { return m_vehicleState; }

 private:
  std::shared_ptr<const ReportClient> m_client;
  VehicleStateWatcher m_vehicleState;
};

// The refusal of a report while full privacy mode is on.
inline constexpr const char* kFullPrivacyRefusal = "Cannot send completion report with full privacy enabled";

}  // namespace updater::states::report
