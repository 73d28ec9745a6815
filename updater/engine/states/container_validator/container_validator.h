// The container validation: compares the update's desired modules with
// deployd's module list and with the containers the engine holds, removes
// containers that no module accounts for, prunes what nothing uses, and
// reports disagreement to the backend.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "updater/backend/containerruntime/container_runtime.h"
#include "updater/backend/installer/installer.h"
#include "updater/common/error/error.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/states/container_validator/consistency_client.h"
#include "updater/engine/states/container_validator/container_check_report.h"
#include "updater/engine/states/update.h"
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"

namespace updater::states::container_validator {

class ContainerValidator {
 public:
  using VehicleStateWatcher = runtime::WatchReceiver<vehicle_connector::vehicle_state::VehicleState>;

  // deleteUnusedImages: whether passes prune images and volumes.
  ContainerValidator(std::shared_ptr<const installer::Installer> installer,
                     std::shared_ptr<const containerruntime::ContainerRuntime> runtime,
                     std::shared_ptr<const ConsistencyClient> consistency, VehicleStateWatcher vehicleState,
                     bool deleteUnusedImages);

  // Each takes its arguments by reference and copies them when it starts:
  // await at once.

  // One pass with its logging and report; reports no failure.
  boost::asio::awaitable<void> execute_validate_running_container(const context::Update& update) const;
  boost::asio::awaitable<Result<ContainerCheckReport>> execute(const context::Update& update) const;
  // Force-removes the containers, in order; a failure is logged and skipped.
  boost::asio::awaitable<void> stop_containers(const std::vector<ContainerInfo>& alien) const;
  // Volumes, then images; failures are logged.
  boost::asio::awaitable<void> prune() const;

 private:
  std::shared_ptr<const installer::Installer> m_installer;
  std::shared_ptr<const containerruntime::ContainerRuntime> m_runtime;
  std::shared_ptr<const ConsistencyClient> m_consistency;
  VehicleStateWatcher m_vehicleState;
  bool m_deleteUnusedImages;
};

// The text without one leading "sha256:".
std::string remove_sha256_prefix(std::string_view text);

}  // namespace updater::states::container_validator
