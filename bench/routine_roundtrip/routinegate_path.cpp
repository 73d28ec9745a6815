// Measures routine starts along the whole vehicle path: the diagnostic
// manager calls routine 0x0334 through the ara::com socket of a running
// routinegate, which forwards it over gRPC to a simulated module and carries
// the module's answer back. Its fair floor is the same two transport hops
// alone, measured in the same program: a unix-socket ping-pong of a routine
// call's frame sizes plus a plain gRPC bidirectional ping-pong of a routine
// request's size. The rounds of the path and of its peers alternate, and
// every figure is the median of the rounds' figures. Prints p50 and p99 of
// each, the path's ratio to its floor (the headline) and to the gRPC
// ping-pong alone, routinegate's CPU time and voluntary context switches per
// request (also per thread name, to show which threads hand work to each
// other), then its resident memory and the CPU time it spends idle for
// 60 seconds (or as given) with the module connected.
//
// routinegate logs where ARA_LOG_FILE of this program's environment says,
// or to standard error (kept in a file of the run's folder) without it.
//
//   bench_routinegate_path [requests per round] [rounds] [idle seconds]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/diag_codec.h"
#include "wim/services/diag/routine_services.h"
#include "ara/com/remote/client.h"
#include "ara/com/remote/protocol.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "testing/child_process.h"
#include "bench/routine_roundtrip/grpc_ping_pong.h"
#include "bench/routine_roundtrip/unix_ping_pong.h"
#include "testing/free_port.h"
#include "testing/process_usage.h"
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
  long long voluntarySwitches = 0;                     // of all its threads
  std::map<std::string, long long> switchesByThreadName;  // threads of one name summed
};

std::map<std::string, long long> voluntarySwitchesByThreadName(pid_t pid) {
  std::map<std::string, long long> byName;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::istringstream status(readFile(task.path().string() + "/status"));
    std::string name;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) {
        name = line.substr(line.find_first_not_of(" \t", 5));
      } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        byName[name] += std::atoll(line.c_str() + 24);
      }
    }
  }
  return byName;
}

Usage usageOf(pid_t pid) {
  const auto usage = edge_testing::processUsage(pid);
  Usage result{usage.residentKb, usage.cpuSeconds, 0, voluntarySwitchesByThreadName(pid)};
  for (const auto& [name, switches] : result.switchesByThreadName) result.voluntarySwitches += switches;
  return result;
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

// The frames of a routine start on the ara::com socket, with their length
// prefixes: the call and its plain answer.
std::pair<std::size_t, std::size_t> routineFrameSizes() {
  namespace remote = ara::com::remote;
  const auto info = ara::com::testing::FindRoutineService(kRoutine);
  remote::CallMessage call;
  call.id = 1;
  call.key = {std::string(info->service), std::string(info->instance)};
  call.method = wim::services::diag::r_0334::RoutineService_ContainerUpdateRoutine::kStart;
  call.args = ara::com::internal::diag::EncodeStart({}, 0x05);
  remote::ReplyMessage reply;
  reply.id = 1;
  return {remote::Encode(call).size() + 4, remote::Encode(reply).size() + 4};
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  // A shorter idle phase (even none) when only the request path is of interest.
  const int idleSeconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 60;

  const edge_testing::TempDir folder("rgpath");
  const std::string directory = folder.path().string();
  const std::string output = directory + "/routinegate.txt";
  const std::string comSocket = directory + "/com.sock";
  const std::string listen = edge_testing::freeLoopbackEndpoint();
  std::map<std::string, std::string> environment{{"ARA_COM_SOCKET", comSocket},
                                                 {"RG_GRPC_LISTEN_ADDRESS", listen}};
  std::string log = output;
  if (const char* file = std::getenv("ARA_LOG_FILE"); file != nullptr && *file != '\0') {
    environment["ARA_LOG_FILE"] = file;
    log = file;
  }

  sim::HealthConnector healthConnector;
  if (!healthConnector.start("127.0.0.1:0")) fail("the simulated health connector cannot listen", "");
  environment["RG_HEALTH_CONNECTOR_TARGET"] = healthConnector.address();
  auto routinegate = std::make_unique<ChildProcess>(ROUTINEGATE_BINARY, std::vector<std::string>{}, environment, output);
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

  const auto [callBytes, replyBytes] = routineFrameSizes();
  bench::UnixPingPong unixPingPong(callBytes, replyBytes);
  bench::GrpcPingPong grpcPingPong;
  const auto pathRound = [&](int count) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    const auto begin = Clock::now();
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      if (!startRoutine(manager)) fail("a routine start failed", readFile(log));
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return bench::summarise(std::move(micros), Clock::now() - begin);
  };
  // Warm-up of every side.
  pathRound(requests / 10);
  unixPingPong.round(requests / 10);
  grpcPingPong.round(requests / 10);

  struct Column {
    std::vector<double> perSecond, p50, p99;
    void add(const bench::Stats& stats) {
      perSecond.push_back(stats.perSecond);
      p50.push_back(stats.p50us);
      p99.push_back(stats.p99us);
    }
  };
  Column path, unixHop, grpcHop;
  std::vector<double> floorP50, floorP99, ratioP50, ratioP99, cpuPerRequest, switchesPerRequest;
  std::map<std::string, long long> switchesByThreadName;  // summed over the path's rounds
  for (int r = 0; r < rounds; ++r) {
    // Which side goes first alternates, so that neither always follows the other.
    bench::Stats unixStats{}, grpcStats{};
    if (r % 2 == 1) {
      unixStats = unixPingPong.round(requests);
      grpcStats = grpcPingPong.round(requests);
    }
    const Usage before = usageOf(routinegate->pid());
    const bench::Stats pathStats = pathRound(requests);
    const Usage after = usageOf(routinegate->pid());
    if (r % 2 == 0) {
      unixStats = unixPingPong.round(requests);
      grpcStats = grpcPingPong.round(requests);
    }
    path.add(pathStats);
    unixHop.add(unixStats);
    grpcHop.add(grpcStats);
    floorP50.push_back(unixStats.p50us + grpcStats.p50us);
    floorP99.push_back(unixStats.p99us + grpcStats.p99us);
    ratioP50.push_back(pathStats.p50us / (unixStats.p50us + grpcStats.p50us));
    ratioP99.push_back(pathStats.p99us / (unixStats.p99us + grpcStats.p99us));
    cpuPerRequest.push_back((after.cpuSeconds - before.cpuSeconds) * 1e6 / requests);
    switchesPerRequest.push_back(static_cast<double>(after.voluntarySwitches - before.voluntarySwitches) / requests);
    for (const auto& [name, switches] : after.switchesByThreadName) {
      const auto earlier = before.switchesByThreadName.find(name);
      switchesByThreadName[name] += switches - (earlier == before.switchesByThreadName.end() ? 0 : earlier->second);
    }
  }

  using bench::median;
  std::printf("%d rounds of %d requests each, medians of the rounds (frames %zu/%zu bytes)\n", rounds, requests,
              callBytes, replyBytes);
  std::printf("%-46s %12s %10s %10s\n", "", "requests/s", "p50 us", "p99 us");
  const auto row = [](const char* name, const Column& c) {
    std::printf("%-46s %12.0f %10.1f %10.1f\n", name, median(c.perSecond), median(c.p50), median(c.p99));
  };
  row("diag manager -> routinegate -> module -> back", path);
  row("unix-socket ping-pong", unixHop);
  row("plain gRPC ping-pong", grpcHop);
  std::printf("%-46s %12s %10.1f %10.1f\n", "floor: unix-socket + gRPC ping-pong", "", median(floorP50),
              median(floorP99));
  std::printf("ratio whole path/floor: p50 %.2f, p99 %.2f\n", median(ratioP50), median(ratioP99));
  std::printf("ratio whole path/plain gRPC: p50 %.2f, p99 %.2f\n", median(path.p50) / median(grpcHop.p50),
              median(path.p99) / median(grpcHop.p99));
  std::printf("routinegate per request: CPU %.1f us, %.1f voluntary context switches\n", median(cpuPerRequest),
              median(switchesPerRequest));
  std::printf("voluntary context switches per request by thread name (all rounds):");
  for (const auto& [name, switches] : switchesByThreadName) {
    const double perRequest = static_cast<double>(switches) / (static_cast<double>(requests) * rounds);
    if (perRequest >= 0.05) std::printf(" %s %.2f", name.c_str(), perRequest);
  }
  std::printf("\n");

  // Idle: the module stays connected, the diagnostic manager goes away.
  client.reset();
  if (idleSeconds > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Usage before = usageOf(routinegate->pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const Usage after = usageOf(routinegate->pid());
    std::printf("routinegate idle %d s with one module: resident %ld kB, CPU time %.2f s (%.2f%% of one core)\n",
                idleSeconds, after.residentKb, after.cpuSeconds - before.cpuSeconds,
                (after.cpuSeconds - before.cpuSeconds) * 100 / idleSeconds);
  }

  routinegate->signal(SIGTERM);
  const auto exitCode = routinegate->waitForExit(std::chrono::seconds(20));
  module.reset();
  healthConnector.stop();
  if (exitCode != 0) fail("routinegate did not end cleanly", "");
  return 0;
}
