// The updater's resident memory and CPU time while idle, beside routinegate's
// in the same simulated vehicle and the same run: the broker, the health
// connector (asking both for a heartbeat every second), the backend with an
// empty update list, deployd and the cloud connector; routinegate switched on
// with the updater's two diagnostic streams registered. Measured after the
// updater's boot and first reconciliation, over 60 idle seconds (or as
// given). Both log at level info into files of the run. CPU time is that of
// the programs' live threads, to the nanosecond (clock ticks are too coarse
// for an idle program), and their whole-process time in clock ticks beside
// it. Prints both programs' figures, their resident memory split into
// anonymous and file-backed pages, and the ratios (targets: the updater's
// resident memory within 10% of routinegate's, its CPU time at or below
// routinegate's). Runs in namespaces of its own, like the whole-process tests.
//
//   bench_updater_idle [idle seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "bench/updater_idle/vehicle_bench.h"
#include "sim/health_connector/health_connector.h"
#include "testing/child_process.h"
#include "testing/process_usage.h"
#include "testing/temp_dir.h"
#include "updater/engine/main/testing/namespaces.h"
#include "updater/engine/main/testing/routinegate_process.h"
#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using edge_testing::ProcessUsage;
using edge_testing::processUsage;
using updater::vehicle_world::VehicleWorld;

constexpr const char* kRoutinegateName = "vexa_routinegate";

double ratio(double ours, double peer) { return peer > 0 ? ours / peer : 0.0; }

// Resident memory split as /proc reports it: private anonymous pages (heap,
// stacks) and pages of mapped files (program and libraries, shared with other
// processes that map them).
struct ResidentSplit {
  long anonKb = 0;
  long fileKb = 0;
};

ResidentSplit residentSplit(pid_t pid) {
  ResidentSplit split;
  std::istringstream status(edge_testing::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) split.anonKb = std::atol(line.c_str() + 8);
    if (line.rfind("RssFile:", 0) == 0) split.fileKb = std::atol(line.c_str() + 8);
  }
  return split;
}

}  // namespace

int benchmark(int argc, char** argv) {
  const int idleSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;

  VehicleWorld world;
  const edge_testing::TempDir routinegateFiles("benchrg");
  const updater::vehicle_world::RoutinegateProcess routinegate(ROUTINEGATE_BINARY, routinegateFiles.path().string(),
                                                               world.health);
  const auto updater = bench::bootUpdater(world);
  // Lets the last check's reports and the log writer settle.
  std::this_thread::sleep_for(2s);

  const ProcessUsage updaterBefore = processUsage(updater->pid());
  const ProcessUsage routinegateBefore = processUsage(routinegate.pid());
  const auto start = Clock::now();
  for (int second = 0; second < idleSeconds; ++second) {
    const auto id = static_cast<std::uint64_t>(second + 1);
    world.health.sendTo(VehicleWorld::kUpdaterName, sim::HealthConnector::heartbeatRequest(VehicleWorld::kUpdaterName, id));
    world.health.sendTo(kRoutinegateName, sim::HealthConnector::heartbeatRequest(kRoutinegateName, id));
    std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));  // paces the heartbeats
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const ProcessUsage updaterAfter = processUsage(updater->pid());
  const ProcessUsage routinegateAfter = processUsage(routinegate.pid());
  if (updaterAfter.residentKb == 0 || routinegateAfter.residentKb == 0) {
    bench::fail("a program ended while idle", updater->log());
  }

  const auto percent = [seconds](double before, double after) { return (after - before) * 100 / seconds; };
  const double updaterLive = percent(updaterBefore.liveThreadCpuSeconds, updaterAfter.liveThreadCpuSeconds);
  const double routinegateLive =
      percent(routinegateBefore.liveThreadCpuSeconds, routinegateAfter.liveThreadCpuSeconds);
  const double updaterTicks = percent(updaterBefore.cpuSeconds, updaterAfter.cpuSeconds);
  const double routinegateTicks = percent(routinegateBefore.cpuSeconds, routinegateAfter.cpuSeconds);
  std::printf("idle %.0f s after boot, a heartbeat per second to each; CPU time as %% of one core\n", seconds);
  std::printf("%-12s %12s %14s %14s\n", "", "resident kB", "CPU (threads)", "CPU (ticks)");
  std::printf("%-12s %12ld %13.3f%% %13.3f%%\n", "updater", updaterAfter.residentKb, updaterLive, updaterTicks);
  std::printf("%-12s %12ld %13.3f%% %13.3f%%\n", "routinegate", routinegateAfter.residentKb, routinegateLive,
              routinegateTicks);
  const ResidentSplit updaterSplit = residentSplit(updater->pid());
  const ResidentSplit routinegateSplit = residentSplit(routinegate.pid());
  std::printf("resident kB, anonymous + file-backed: updater %ld + %ld, routinegate %ld + %ld\n", updaterSplit.anonKb,
              updaterSplit.fileKb, routinegateSplit.anonKb, routinegateSplit.fileKb);
  std::printf("ratio updater/routinegate: resident %.2f (target <= 1.10), CPU %.2f (target <= 1.00)\n",
              ratio(static_cast<double>(updaterAfter.residentKb), static_cast<double>(routinegateAfter.residentKb)),
              ratio(updaterLive, routinegateLive));
  return 0;
}

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  return bench::runReporting([&] { return benchmark(argc, argv); });
}
