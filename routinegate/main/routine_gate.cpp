#include "routinegate/main/routine_gate.h"

#include <chrono>

#include "routinegate/core/state_manager/state_manager.h"

namespace routinegate {

using Clock = std::chrono::steady_clock;

RoutineGate::RoutineGate(env_vars::IEnvVars&, platform_connector::IPlatformConnector&, iot_connector::IIotConnector&,
                         health_connector::IHealthConnector&)
    : log_("RoutineGate") {}

void RoutineGate::run(std::future<void>& shutdown) {
  const Clock::time_point t0 = Clock::now();
  log_->info("StartAtInit");
  state_manager::IStateManager::setState(state_manager::StartAtInit);
  log_.writeKpi(2, std::string("Application ") + kRegistrationName + " Boot Completed");
  // The vehicle starts switched off; the health connector's KON switches it
  // on. A KON that arrived during start-up already holds and is kept.
  if (!state_manager::IStateManager::setStateIf(state_manager::StartAtInit, state_manager::kOFF)) {
    log_->info("Switched on during start-up");
  }
  log_->info("Finished startup after {}ms",
             std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());

  shutdown.wait();

  log_->info("StopAtDeinit");
  state_manager::IStateManager::setState(state_manager::StopAtDeinit);
  log_->info("Stopping after {}m of operation",
             std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - t0).count());
}

}  // namespace routinegate
