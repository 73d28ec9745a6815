// The report of the modules that deployd runs: one pass reads deployd's
// module list (or, when it holds none, the initial modules file written when
// the vehicle was built) and sends it with the target baseline.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "updater/backend/installer/installer.h"
#include "updater/common/error/error.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/states/current_modules/current_modules_client.h"
#include "updater/engine/states/current_modules/target_baseline.h"
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"

namespace updater::states::current_modules {

inline constexpr const char* kInitialModulesFile = "/data/stramo/etc/initial_modules_info.json";

// (name, version) of one module.
using ModuleEntries = std::vector<std::pair<std::string, std::string>>;

class CurrentModules {
 public:
  using VehicleStateWatcher = runtime::WatchReceiver<vehicle_connector::vehicle_state::VehicleState>;

  // retrySleep: the waits of the "send current state" retries.
  CurrentModules(std::shared_ptr<const CurrentModulesClient> client, TargetBaseline baseline,
                 std::shared_ptr<const installer::Installer> installer, VehicleStateWatcher vehicleState,
                 std::filesystem::path initialModulesFile = kInitialModulesFile,
                 runtime::Sleeper retrySleep = runtime::realSleeper());

  // One pass; succeeds without sending while full privacy mode is on.
  boost::asio::awaitable<Result<void>> execute() const;
  // Await at once (the entries are copied when it starts).
  boost::asio::awaitable<Result<void>> send_current_state(const ModuleEntries& entries) const;

 private:
  ModuleEntries readInitialModules() const;

  std::shared_ptr<const CurrentModulesClient> m_client;
  TargetBaseline m_baseline;
  std::shared_ptr<const installer::Installer> m_installer;
  VehicleStateWatcher m_vehicleState;
  std::filesystem::path m_initialModulesFile;
  runtime::Sleeper m_retrySleep;
};

}  // namespace updater::states::current_modules
