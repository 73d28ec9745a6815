/*
 * The benchmarks report problems through fail, which throws. runReporting, wrapped round a
 * benchmark's body, catches that and turns it into exit status 1 after the unwinding.
 */
#include "bench/updater_idle/vehicle_bench.h"

#include <cstdio>
#include <stdexcept>

namespace bench {

using namespace std::chrono_literals;

void fail(const std::string& why, const std::string& log) { throw std::runtime_error(why + "\n" + log); }

int runReporting(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

std::unique_ptr<updater::vehicle_world::UpdaterProcess> bootUpdater(updater::vehicle_world::VehicleWorld& world) {
  updater::vehicle_world::UpdaterOptions options;
  // The vehicle connection's debug lines tell when its topics are subscribed.
  options.logLevel = "info,cl_sdk_sys::sys::vehicle_connector=debug";
  auto process = std::make_unique<updater::vehicle_world::UpdaterProcess>(world, options);
  if (!process->waitForConfigurationWait()) fail("the updater did not start", process->log());
  // The world is configured only after the updater has reached its wait for configuration.
  world.configure();
  // Ready after the boot's reconciliation and after the first check's.
  if (!process->waitForLog("Application vantor-app Boot Completed") ||
      !process->waitForLog("Registered on Routine Gate for rid 820") ||
      !process->waitForLog("Registered on Routine Gate for did 873") || !world.cloud.waitForStreams(1, 30s) ||
      !process->waitForLogCount("Going into State: Ready", 2, 60s)) {
    // Throwing here destroys the process handle while the stack unwinds.
    fail("the updater did not boot", process->log());
  }
  return process;
}

}  // namespace bench
