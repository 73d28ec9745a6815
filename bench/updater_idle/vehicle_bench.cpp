#include "bench/updater_idle/vehicle_bench.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <map>
#include <vector>

#include "sim/health_connector/health_connector.h"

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
  world.configure();
  // Ready after the boot's reconciliation and after the first check's.
  if (!process->waitForLog("Application vantor-app Boot Completed") ||
      !process->waitForLog("Registered on Routine Gate for rid 820") ||
      !process->waitForLog("Registered on Routine Gate for did 873") || !world.cloud.waitForStreams(1, 30s) ||
      !process->waitForLogCount("Going into State: Ready", 2, 60s)) {
    fail("the updater did not boot", process->log());
  }
  return process;
}

VehicleRoutinegate::VehicleRoutinegate(const std::string& program, sim::HealthConnector& health) {
  const std::size_t streams = health.streamCount();
  m_process = std::make_unique<edge_testing::ChildProcess>(
      program, std::vector<std::string>{},
      std::map<std::string, std::string>{{"ARA_LOG_FILE", log()},
                                         {"ARA_COM_SOCKET", comSocket()},
                                         {"RG_GRPC_LISTEN_ADDRESS", "127.0.0.1:4712"},
                                         {"RG_HEALTH_CONNECTOR_TARGET", "127.0.0.1:8005"}},
      m_dir.file("routinegate.txt"));
  if (!edge_testing::waitForText(log(), "Finished startup after", 30s) || !health.waitForMessages(streams, 1, 10s)) {
    fail("routinegate did not start", edge_testing::readFile(log()));
  }
  if (!health.sendTo("vexa_routinegate", sim::HealthConnector::stateChangeRequest(2)) ||
      !edge_testing::waitForText(log(), "Performed health state change", 10s)) {
    fail("routinegate was not switched on", edge_testing::readFile(log()));
  }
}

VehicleRoutinegate::~VehicleRoutinegate() {
  m_process->signal(SIGTERM);
  if (!m_process->waitForExit(10s)) {
    m_process->signal(SIGKILL);
    m_process->waitForExit(5s);
  }
}

}  // namespace bench
