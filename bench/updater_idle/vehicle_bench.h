// Shared by the updater's benchmarks in the simulated vehicle.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"

namespace bench {

// Starts the updater in the world, logging at level info as on a vehicle,
// configures the vehicle and waits until the updater has booted: its first
// reconciliation and first check done and back in Ready, both diagnostic
// streams registered on routinegate, the cloud connector's stream open.
std::unique_ptr<updater::vehicle_world::UpdaterProcess> bootUpdater(updater::vehicle_world::VehicleWorld& world);

// Ends the benchmark by throwing the reason and a log; runReporting catches
// it, so that every process the benchmark started is stopped on the way out.
[[noreturn]] void fail(const std::string& why, const std::string& log = {});

// Runs the benchmark: its status, or 1 with the reason on standard error
// when it failed (after the objects it held have stopped their processes).
int runReporting(const std::function<int()>& body);

}  // namespace bench
