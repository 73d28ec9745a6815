// Shared by the updater's benchmarks in the simulated vehicle.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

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

// The real routinegate where the updater looks for it (127.0.0.1:4712,
// inside the benchmark's namespaces), registered with the vehicle's health
// connector and switched on, so that it offers its services to the
// diagnostic manager on its ara::com socket. The benchmarks need its process
// id and that socket; stopped by its pid when the object goes.
class VehicleRoutinegate {
 public:
  // Exits the benchmark with a message when routinegate does not come up.
  VehicleRoutinegate(const std::string& program, sim::HealthConnector& health);
  ~VehicleRoutinegate();
  VehicleRoutinegate(const VehicleRoutinegate&) = delete;
  VehicleRoutinegate& operator=(const VehicleRoutinegate&) = delete;

  pid_t pid() const { return m_process->pid(); }
  std::string comSocket() const { return m_dir.file("com.sock"); }
  std::string log() const { return m_dir.file("routinegate.log"); }

 private:
  edge_testing::TempDir m_dir{"benchrg"};
  std::unique_ptr<edge_testing::ChildProcess> m_process;
};

}  // namespace bench
