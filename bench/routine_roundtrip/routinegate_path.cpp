// Measures routine starts along the whole vehicle path: the diagnostic
// manager calls routine 0x0334 through the ara::com socket of a running
// routinegate, which forwards it over gRPC to a simulated module and carries
// the module's answer back. In the same run, a plain gRPC bidirectional
// ping-pong of a routine request's size. Prints p50 and p99 of both and their
// ratio, then routinegate's resident memory and the CPU time it spends idle
// for 10 seconds with the module connected.
//
//   bench_routinegate_path [requests]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/remote/client.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "testing/child_process.h"
#include "bench/routine_roundtrip/grpc_ping_pong.h"
#include "testing/free_port.h"
#include "health_messages.pb.h"
#include "sim/health_connector/health_connector.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using edge_testing::ChildProcess;
using edge_testing::readFile;

constexpr std::uint16_t kRoutine = 0x0334;

[[noreturn]] void fail(const std::string& why, const std::string& log) {
  std::fprintf(stderr, "%s\n%s\n", why.c_str(), log.c_str());
  std::exit(1);
}

// Resident memory in kB and CPU time (user + system) of a process.
struct Usage {
  long residentKb = 0;
  double cpuSeconds = 0;
};

Usage usageOf(pid_t pid) {
  Usage usage;
  const std::string proc = "/proc/" + std::to_string(pid);
  std::istringstream status(readFile(proc + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) usage.residentKb = std::atol(line.c_str() + 6);
  }
  // The fields after the parenthesised name, which may itself hold blanks.
  const std::string stat = readFile(proc + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  usage.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  return usage;
}

// A client of routinegate's ara::com socket, once the socket is there.
std::unique_ptr<ara::com::remote::Client> connect(const std::string& path) {
  const auto end = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    try {
      return std::make_unique<ara::com::remote::Client>(path);
    } catch (const std::exception&) {
      if (Clock::now() > end) return nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

bool startRoutine(ara::com::testing::DiagnosticManager& manager) {
  auto answer = manager.Start(kRoutine, 0x05);
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return false;
  try {
    answer.get();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;

  const edge_testing::TempDir folder("rgpath");
  const std::string directory = folder.path().string();
  const std::string log = directory + "/ara.log";
  const std::string comSocket = directory + "/com.sock";
  const std::string listen = edge_testing::freeLoopbackEndpoint();

  sim::HealthConnector healthConnector;
  if (!healthConnector.start("127.0.0.1:0")) fail("the simulated health connector cannot listen", "");
  auto routinegate = std::make_unique<ChildProcess>(
      ROUTINEGATE_BINARY, std::vector<std::string>{},
      std::map<std::string, std::string>{{"ARA_LOG_FILE", log},
                                         {"ARA_COM_SOCKET", comSocket},
                                         {"RG_GRPC_LISTEN_ADDRESS", listen},
                                         {"RG_HEALTH_CONNECTOR_TARGET", healthConnector.address()}},
      directory + "/routinegate.txt");
  if (!healthConnector.waitForMessages(0, 1, std::chrono::seconds(20))) {
    fail("routinegate did not register", readFile(log));
  }
  auto module = std::make_unique<ChildProcess>(MODULE_SIM_BINARY,
                                               std::vector<std::string>{listen, "--routine", "0x0334"},
                                               std::map<std::string, std::string>{}, "/dev/null");
  healthConnector.sendStateChange(HealthMessages::V1::KON);

  auto client = connect(comSocket);
  if (!client) fail("no ara::com socket at " + comSocket, readFile(log));
  ara::com::testing::DiagnosticManager manager(*client);
  // The services are offered and the module registered a moment after KON.
  const auto ready = Clock::now() + std::chrono::seconds(20);
  while (!startRoutine(manager)) {
    if (Clock::now() > ready) fail("routine 0x0334 never answered positively", readFile(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  for (int i = 0; i < requests / 10; ++i) startRoutine(manager);
  std::vector<double> micros;
  micros.reserve(requests);
  const auto begin = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    if (!startRoutine(manager)) fail("a routine start failed", readFile(log));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const bench::Stats path = bench::summarise(std::move(micros), Clock::now() - begin);
  const bench::Stats plain = bench::benchPingPong(requests);

  std::printf("%d requests each\n", requests);
  std::printf("%-46s %12s %10s %10s\n", "", "requests/s", "p50 us", "p99 us");
  std::printf("%-46s %12.0f %10.1f %10.1f\n", "diag manager -> routinegate -> module -> back", path.perSecond,
              path.p50us, path.p99us);
  std::printf("%-46s %12.0f %10.1f %10.1f\n", "plain gRPC ping-pong", plain.perSecond, plain.p50us, plain.p99us);
  std::printf("ratio whole path/plain: p50 %.2f, p99 %.2f\n", path.p50us / plain.p50us, path.p99us / plain.p99us);

  // Idle: the module stays connected, the diagnostic manager goes away.
  client.reset();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Usage before = usageOf(routinegate->pid());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const Usage after = usageOf(routinegate->pid());
  std::printf("routinegate idle 10 s with one module: resident %ld kB, CPU time %.2f s (%.2f%% of one core)\n",
              after.residentKb, after.cpuSeconds - before.cpuSeconds, (after.cpuSeconds - before.cpuSeconds) * 10);

  routinegate->signal(SIGTERM);
  const auto exitCode = routinegate->waitForExit(std::chrono::seconds(20));
  module.reset();
  healthConnector.stop();
  if (exitCode != 0) fail("routinegate did not end cleanly", "");
  return 0;
}
