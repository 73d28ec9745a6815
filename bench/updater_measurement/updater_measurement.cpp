// Reads of measurement 0x0369 from the diagnostic manager through the real
// routinegate's ara::com socket to the updater and back, beside the same
// path to a simulated module that serves a 261-byte measurement on 0x0370:
// one diagnostic manager, one routinegate, the same record size, only the
// program behind routinegate differs. The updater runs in the simulated
// vehicle (booted, its first reconciliation done) at log level info, as on a
// vehicle. Rounds of the two alternate; every figure is the median of the
// rounds' figures. Prints p50 and p99 of each and the ratios (target: at
// most 1.10). Runs in namespaces of its own, like the whole-process tests.
//
//   bench_updater_measurement [requests per round] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ara/com/remote/client.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "bench/routine_roundtrip/grpc_ping_pong.h"
#include "bench/updater_idle/vehicle_bench.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/engine/main/testing/namespaces.h"
#include "updater/engine/main/testing/routinegate_process.h"
#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using updater::vehicle_world::VehicleWorld;

constexpr std::uint16_t kUpdaterDid = 0x0369;
constexpr std::uint16_t kModuleDid = 0x0370;
constexpr std::size_t kRecordSize = 261;

// One ReadDataByIdentifier; the answer's size, 0 when it failed.
std::size_t read(ara::com::testing::DiagnosticManager& manager, std::uint16_t did) {
  // The identifier goes low byte first.
  auto answer = manager.HandleMessage(0x22, {static_cast<std::uint8_t>(did & 0xFF), static_cast<std::uint8_t>(did >> 8)});
  if (answer.wait_for(5s) != std::future_status::ready) return 0;
  try {
    return answer.get().size();
  } catch (const std::exception&) {
    return 0;
  }
}

bench::Stats round(ara::com::testing::DiagnosticManager& manager, std::uint16_t did, std::size_t size, int count,
                   const std::string& log) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  const auto begin = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    if (read(manager, did) != size) bench::fail("a read failed", edge_testing::readFile(log));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return bench::summarise(std::move(micros), Clock::now() - begin);
}

}  // namespace

int benchmark(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

  VehicleWorld world;
  const edge_testing::TempDir routinegateFiles("benchrg");
  const updater::vehicle_world::RoutinegateProcess routinegate(ROUTINEGATE_BINARY, routinegateFiles.path().string(),
                                                               world.health);
  const auto updater = bench::bootUpdater(world);
  const std::string record(kRecordSize * 2, '5');
  edge_testing::ChildProcess module(MODULE_SIM_BINARY, {"127.0.0.1:4712", "--did", "0x0370=" + record}, {}, "/dev/null");

  ara::com::remote::Client client(routinegate.comSocket());
  ara::com::testing::DiagnosticManager manager(client);
  // The answer: the identifier's two bytes and the record.
  const std::size_t answerSize = read(manager, kUpdaterDid);
  if (answerSize < kRecordSize) bench::fail("0x0369 did not answer", updater->log());
  if (!edge_testing::eventually([&] { return read(manager, kModuleDid) == answerSize; }, 20s)) {
    bench::fail("the module's 0x0370 did not answer with a record of the same size",
                edge_testing::readFile(routinegate.log()));
  }

  // Warm-up of both.
  round(manager, kUpdaterDid, answerSize, requests / 10, updater->araLog());
  round(manager, kModuleDid, answerSize, requests / 10, routinegate.log());
  std::vector<double> updaterP50, updaterP99, moduleP50, moduleP99, ratioP50, ratioP99;
  for (int r = 0; r < rounds; ++r) {
    bench::Stats ours{}, peer{};
    // Which side goes first alternates, so that neither always follows the other.
    if (r % 2 == 1) peer = round(manager, kModuleDid, answerSize, requests, routinegate.log());
    ours = round(manager, kUpdaterDid, answerSize, requests, updater->araLog());
    if (r % 2 == 0) peer = round(manager, kModuleDid, answerSize, requests, routinegate.log());
    updaterP50.push_back(ours.p50us);
    updaterP99.push_back(ours.p99us);
    moduleP50.push_back(peer.p50us);
    moduleP99.push_back(peer.p99us);
    ratioP50.push_back(ours.p50us / peer.p50us);
    ratioP99.push_back(ours.p99us / peer.p99us);
  }

  using bench::median;
  std::printf("%d rounds of %d reads each (answers of %zu bytes), medians of the rounds\n", rounds, requests,
              answerSize);
  std::printf("%-52s %10s %10s\n", "", "p50 us", "p99 us");
  std::printf("%-52s %10.1f %10.1f\n", "0x0369: diag manager -> routinegate -> updater", median(updaterP50),
              median(updaterP99));
  std::printf("%-52s %10.1f %10.1f\n", "0x0370: diag manager -> routinegate -> sim module", median(moduleP50),
              median(moduleP99));
  std::printf("ratio updater/module: p50 %.2f, p99 %.2f (target <= 1.10)\n", median(ratioP50), median(ratioP99));
  return 0;
}

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  return bench::runReporting([&] { return benchmark(argc, argv); });
}
