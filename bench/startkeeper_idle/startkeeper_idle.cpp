// startkeeper's resident memory and CPU time while idle, beside its floor: a
// program that holds what startkeeper must hold and nothing more
// (idle_floor.cpp). Starts the broker with the SDK's authentication, the
// simulated health connector, startkeeper with the VI connector stand-in
// configured, and the floor; lets startkeeper bootstrap (KON, both retained
// messages out, the VIN delivered to both programs), then measures both over
// 10 idle seconds twice: before any KOFF (startkeeper's liveness line every
// second) and after a KOFF and a KON (its liveness worker ended). The health
// connector asks both programs for a heartbeat every second. Prints resident
// memory (kB) at the end of each window, CPU time as % of one core and the
// ratios to the floor. CPU time is that of the programs' threads, to the
// nanosecond (clock ticks are too coarse for a program that is idle); no
// thread of either ends within a window. The programs log into the run's
// temporary folder.
//
//   bench_startkeeper_idle
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <clsdk/sdk_factory.h>
#include <clsdk/vehicle_connector.h>

#include "jux_vehicle.pb.h"
#include "sim/broker/test_broker.h"
#include "sim/health_connector/health_connector.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/process_usage.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::ChildProcess;
using edge_testing::ProcessUsage;
using edge_testing::processUsage;
using edge_testing::readFile;
using edge_testing::waitForText;
using Clock = std::chrono::steady_clock;

constexpr int kIdleSeconds = 10;
constexpr const char* kStartkeeperName = "vexa_StartKeeper";
constexpr const char* kFloorName = "bench_idle_floor";

[[noreturn]] void fail(const std::string& why, const std::string& log = {}) {
  std::fprintf(stderr, "%s\n%s\n", why.c_str(), log.c_str());
  std::exit(1);
}

std::string vcConfig(int port) {
  return R"({"hostname":"127.0.0.1","port":")" + std::to_string(port) +
         R"(","enableLogging":"false","topicCheck":"false","AuthDisabled":"false"})";
}

struct Window {
  ProcessUsage startkeeper;
  ProcessUsage floor;
};

double percentOfCore(const ProcessUsage& before, const ProcessUsage& after, double seconds) {
  return (after.liveThreadCpuSeconds - before.liveThreadCpuSeconds) * 100 / seconds;
}

// Both programs idle for the window, asked for a heartbeat every second.
Window idle(sim::HealthConnector& connector, pid_t startkeeper, pid_t floor, const char* title) {
  const Window before{processUsage(startkeeper), processUsage(floor)};
  const auto start = Clock::now();
  for (int second = 0; second < kIdleSeconds; ++second) {
    const auto id = static_cast<std::uint64_t>(second + 1);
    connector.sendTo(kStartkeeperName, sim::HealthConnector::heartbeatRequest(kStartkeeperName, id));
    connector.sendTo(kFloorName, sim::HealthConnector::heartbeatRequest(kFloorName, id));
    std::this_thread::sleep_until(start + std::chrono::seconds(second + 1));  // paces the heartbeats
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const Window after{processUsage(startkeeper), processUsage(floor)};
  const double skCpu = percentOfCore(before.startkeeper, after.startkeeper, seconds);
  const double floorCpu = percentOfCore(before.floor, after.floor, seconds);
  std::printf("%s, %d s:\n", title, kIdleSeconds);
  std::printf("  startkeeper  resident %7ld kB   CPU %6.3f%% of one core\n", after.startkeeper.residentKb, skCpu);
  std::printf("  floor        resident %7ld kB   CPU %6.3f%% of one core\n", after.floor.residentKb, floorCpu);
  std::printf("  ratio        resident %7.2f      CPU %6.2f\n",
              static_cast<double>(after.startkeeper.residentKb) / static_cast<double>(after.floor.residentKb),
              floorCpu > 0 ? skCpu / floorCpu : 0.0);
  std::fflush(stdout);
  return after;
}

bool answered(const sim::HealthConnector& connector, std::size_t stream, const std::string& answer,
              std::size_t after) {
  const auto messages = connector.received(stream);
  for (std::size_t i = after; i < messages.size(); ++i) {
    if (messages[i].bytes == answer) return true;
  }
  return false;
}

}  // namespace

int main() {
  edge_testing::TempDir run("skidle");
  const std::string skReadLog = run.file("startkeeper.log");

  sim::TestBrokerOptions brokerOptions;
  brokerOptions.refuseUnauthenticated = true;
  auto broker = sim::TestBroker::start(brokerOptions);
  if (!broker) fail("the broker did not start");
  sim::HealthConnector connector;
  if (!connector.start("127.0.0.1:0")) fail("the health connector did not start");
  const std::string viConfig = run.file("vi-connector.json");
  std::ofstream(viConfig) << R"({"session": {"start": "started"}, "invocation_urls": {)"
                             R"("ZEPLO-IoTConfig.COVCS": "https://vcs.local:8443",)"
                             R"("ZEPLO-IoTConfig.COVersionServer": "https://ups.local:8444/api"}})";

  ChildProcess startkeeper(STARTKEEPER_BINARY,
                           {"-VCCONFIG=" + vcConfig(broker->port()), "-EHC_ADDRESS=" + connector.address()},
                           {{"ARA_LOG_FILE", skReadLog}, {"VI_CONNECTOR_CONFIG", viConfig}},
                           run.file("startkeeper.out"));
  ChildProcess floor(FLOOR_BINARY, {std::to_string(broker->port()), connector.address()},
                     {{"ARA_LOG_FILE", run.file("floor.log")}}, run.file("floor.out"));

  // Both registered; which stream is whose.
  std::map<std::string, std::size_t> streams;
  edge_testing::eventually(
      [&] {
        for (std::size_t i = 0; i < connector.streamCount(); ++i) {
          if (auto name = connector.registration(i)) streams[*name] = i;
        }
        return streams.size() == 2;
      },
      20s);
  if (streams.size() != 2) fail("both programs did not register", readFile(run.file("floor.out")));
  if (!waitForText(run.file("floor.out"), "floor ready", 20s)) fail("the floor did not start", readFile(run.file("floor.out")));
  const std::size_t skStream = streams[kStartkeeperName];

  const std::string konAnswer("\x12\x02\x08\x02", 4);
  const std::string koffAnswer("\x12\x02\x08\x01", 4);
  auto switchTo = [&](int signal, const std::string& answer) {
    const auto before = connector.received(skStream).size();
    connector.sendTo(kStartkeeperName, sim::HealthConnector::stateChangeRequest(signal));
    if (!edge_testing::eventually([&] { return answered(connector, skStream, answer, before); }, 20s)) {
      fail("startkeeper did not answer the state change", readFile(skReadLog));
    }
  };

  // Bootstrap: KON, the update-server message, the VIN once subscribed, the
  // VCS message.
  switchTo(HealthMessages::V1::KON, konAnswer);
  if (!waitForText(skReadLog, "VersionServer Info Url has been published!", 30s) ||
      !waitForText(skReadLog, "Registered topic: jux/v1/vehicle/staticdata/vin", 10s)) {
    fail("startkeeper did not bootstrap", readFile(skReadLog));
  }
  auto vehicle = fennic::clsdk::SDKFactory::createInstance("%bench_idle_vehicle", vcConfig(broker->port()));
  if (!vehicle->init([](const std::string&, fennic::clsdk::PayloadStatus, const std::string&,
                        const fennic::clsdk::Metadata&) {},
                     [](const std::string&, fennic::clsdk::AckStatus, int) {}, [](fennic::clsdk::ConnectionStatus) {}) ||
      vehicle->connect() != fennic::clsdk::ConnectionStatus::Ok) {
    fail("the vehicle's connection failed");
  }
  jux::v0_0_2::String vin;
  vin.set_value("TESTVIN0000000001");
  fennic::clsdk::Options options;
  vehicle->publish("jux/v1/vehicle/staticdata/vin", vin.SerializeAsString(), "jux.v0_0_2.String", "", options);
  // The URL worker ends once both URLs are in.
  if (!waitForText(skReadLog, "and vehicleuuid TESTVIN0000000001 has been sent!", 10s) ||
      !waitForText(skReadLog, "Both URLS(VCSInfoURLs &&  isVersionServerUrl)  Received", 10s) ||
      !waitForText(run.file("floor.log"), "VIN TESTVIN0000000001", 10s)) {
    fail("startkeeper did not publish the VCS message", readFile(skReadLog));
  }
  vehicle->disConnect();
  vehicle.reset();

  std::printf("startkeeper and its floor idle (resident memory at the end of each window)\n");
  idle(connector, startkeeper.pid(), floor.pid(), "before any KOFF");

  switchTo(HealthMessages::V1::KOFF, koffAnswer);
  switchTo(HealthMessages::V1::KON, konAnswer);
  // (The KON's VI pass runs before its answer.)
  idle(connector, startkeeper.pid(), floor.pid(), "after KOFF and KON");

  startkeeper.signal(SIGTERM);
  floor.signal(SIGTERM);
  const auto skExit = startkeeper.waitForExit(10s);
  const auto floorExit = floor.waitForExit(10s);
  if (skExit != 0 || floorExit != 0) fail("a program did not end cleanly", readFile(run.file("floor.out")));
  return 0;
}
