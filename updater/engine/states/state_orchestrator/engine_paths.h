// The fixed places of the engine on the vehicle. The program takes the
// defaults; tests give their own temporary paths.
#pragma once

#include <string>

namespace updater::states::state_orchestrator {

struct EnginePaths {
  std::string baseline_file = "/data/stramo/etc/corvane_baseline_info.json";
  // Read by the current-modules report when deployd holds no module.
  std::string initial_modules_file = "/data/stramo/etc/initial_modules_info.json";
  // The health connector's socket for the NotifySleep exchange.
  std::string notify_sleep_socket = "/run/stramo/container_update.sock";
  std::string container_engine_endpoint = "unix:///run/podman/podman.sock";
};

}  // namespace updater::states::state_orchestrator
