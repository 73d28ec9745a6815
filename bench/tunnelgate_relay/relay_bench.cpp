// tunnelgate's relay beside the best splice relays, in one run on loopback:
// haproxy in TCP mode with splicing (no CONNECT, throughput only), tinyproxy
// with CONNECT (on ::1 and given the same target name as tunnelgate, so that
// both resolve it and both are reached over IPv6), a minimal splice relay of
// our own (two blocking splice loops per connection: the floor for this
// design) and the direct connection. One source server feeds them all. Rows:
//   - one tunnel downloading 1 GiB;
//   - fifty tunnels downloading 64 MiB each at once (aggregate);
//   - CONNECT to 200 latency over 1000 sequential connections (p50, p99);
//   - resident memory and CPU while idle, the health connector and the
//     diagnostics endpoint connected.
// Rounds alternate the order of the relays; each figure is the median of its
// rounds. tunnelgate runs at --log-level=INFO, a second instance at its
// default TRACE for one printed row. Build without sanitizers. Nothing here
// is asserted: ratios and targets are printed.
//
//   bench_tunnelgate_relay [rounds=3] [idle seconds=30] [size divisor=1] [latency]
// A last argument "latency" leaves out the throughput rows.
// TUNNELGATE_BENCH_BINARY=<path> measures another build of tunnelgate.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/tunnelgate_relay/diagnostics_endpoint.h"
#include "bench/tunnelgate_relay/relay_client.h"
#include "bench/tunnelgate_relay/relay_peers.h"
#include "bench/tunnelgate_relay/source_server.h"
#include "bench/tunnelgate_relay/splice_relay.h"
#include "bench/tunnelgate_relay/thread_usage.h"
#include "sim/health_connector/health_connector.h"
#include "testing/free_port.h"
#include "testing/process_usage.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench::Relay;

double seconds_since(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

// GB/s of one download through the relay; 0 when it failed.
double one_tunnel(const Relay& relay, std::uint64_t bytes) {
  const int fd = bench::open_tunnel(relay);
  if (fd < 0) return 0;
  const auto begin = Clock::now();
  const bool whole = bench::download(fd, bytes);
  const double rate = whole ? static_cast<double>(bytes) / seconds_since(begin) / 1e9 : 0;
  ::close(fd);
  return rate;
}

// Aggregate GB/s of tunnels that are all opened first and then download at
// once; 0 when any failed.
double many_tunnels(const Relay& relay, int tunnels, std::uint64_t bytes) {
  std::vector<int> fds;
  for (int i = 0; i < tunnels; ++i) fds.push_back(bench::open_tunnel(relay));
  std::atomic<bool> go{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (const int fd : fds) {
    clients.emplace_back([&, fd] {
      while (!go) std::this_thread::yield();
      if (fd < 0 || !bench::download(fd, bytes)) ++failed;
    });
  }
  const auto begin = Clock::now();
  go = true;
  for (std::thread& client : clients) client.join();
  const double elapsed = seconds_since(begin);
  for (const int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  return failed == 0 ? static_cast<double>(bytes) * tunnels / elapsed / 1e9 : 0;
}

struct Latency {
  double p50_us = 0;
  double p99_us = 0;
};

// From the connect to the 200, each connection closed after its answer.
Latency connect_latency(const Relay& relay, int connections) {
  std::vector<double> samples;
  for (int i = 0; i < connections; ++i) {
    const auto begin = Clock::now();
    const int fd = bench::open_tunnel(relay);
    const double elapsed = seconds_since(begin) * 1e6;
    if (fd < 0) return {};
    ::close(fd);
    samples.push_back(elapsed);
  }
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs the measure for each relay once per round, the starting relay moving
// on by one each round; per relay the rounds' figures.
template <typename Figure>
std::vector<std::vector<Figure>> alternating_rounds(const std::vector<Relay>& relays, int rounds,
                                                    const std::function<Figure(const Relay&)>& measure) {
  std::vector<std::vector<Figure>> figures(relays.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < relays.size(); ++k) {
      const std::size_t i = (k + static_cast<std::size_t>(round)) % relays.size();
      figures[i].push_back(measure(relays[i]));
    }
  }
  return figures;
}

// The throughput rows: every relay's median, then tunnelgate's ratios.
void throughput_row(const char* title, const std::vector<Relay>& relays, int rounds,
                    const std::function<double(const Relay&)>& measure, double tinyproxy_target) {
  const auto figures = alternating_rounds<double>(relays, rounds, measure);
  std::printf("\n%s, GB/s (median of %d rounds)\n", title, rounds);
  std::vector<double> medians;
  for (std::size_t i = 0; i < relays.size(); ++i) {
    medians.push_back(median(figures[i]));
    std::printf("  %-18s %6.2f%s\n", relays[i].name.c_str(), medians.back(),
                medians.back() <= 0 ? "  (a round failed)" : "");
  }
  // Order of the relay list: direct, splice relay, haproxy, tinyproxy, tunnelgate, tunnelgate TRACE.
  const double ours = medians[4];
  const auto ratio = [&](std::size_t i) { return medians[i] > 0 ? ours / medians[i] : 0.0; };
  std::printf("  tunnelgate / haproxy %.2f (target >= 1.0), / splice relay %.2f (target >= 0.9), "
              "/ tinyproxy %.2f (target >= %.1f), / direct %.2f\n",
              ratio(2), ratio(1), ratio(3), tinyproxy_target, ratio(0));
}

void latency_row(const std::vector<Relay>& proxies, int rounds, int connections) {
  const auto figures =
      alternating_rounds<Latency>(proxies, rounds, [&](const Relay& relay) { return connect_latency(relay, connections); });
  std::printf("\nCONNECT to 200 over %d sequential connections, microseconds (median of %d rounds)\n", connections,
              rounds);
  std::vector<Latency> medians;
  for (std::size_t i = 0; i < proxies.size(); ++i) {
    std::vector<double> p50, p99;
    for (const Latency& latency : figures[i]) {
      p50.push_back(latency.p50_us);
      p99.push_back(latency.p99_us);
    }
    medians.push_back({median(p50), median(p99)});
    std::printf("  %-18s p50 %8.0f  p99 %8.0f\n", proxies[i].name.c_str(), medians.back().p50_us,
                medians.back().p99_us);
  }
  std::printf("  tunnelgate / tinyproxy: p50 %.2f (target <= 1.0), p99 %.2f (target <= 1.5)\n",
              medians[1].p50_us / medians[0].p50_us, medians[1].p99_us / medians[0].p99_us);
}

struct Idle_peer {
  const char* name;
  pid_t pid;
};

// CPU from the live threads' time on a CPU (ns), not from clock ticks: an
// idle process gathers only a few ticks in the interval.
void idle_row(const std::vector<Idle_peer>& peers, int seconds) {
  std::vector<edge_testing::ProcessUsage> before;
  for (const Idle_peer& peer : peers) before.push_back(edge_testing::processUsage(peer.pid));
  const std::vector<bench::Thread_usage> threads_before = bench::thread_usage(peers[0].pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const std::vector<bench::Thread_usage> threads_after = bench::thread_usage(peers[0].pid);
  std::printf("\nIdle for %d s, no client\n", seconds);
  std::vector<edge_testing::ProcessUsage> after;
  for (std::size_t i = 0; i < peers.size(); ++i) {
    after.push_back(edge_testing::processUsage(peers[i].pid));
    std::printf("  %-18s resident %6.1f MB  CPU %.3f%% of one core\n", peers[i].name,
                static_cast<double>(after[i].residentKb) / 1024.0,
                (after[i].liveThreadCpuSeconds - before[i].liveThreadCpuSeconds) / seconds * 100);
  }
  // Order: tunnelgate, haproxy, tinyproxy, tunnelgate TRACE.
  std::printf("  tunnelgate resident / haproxy %.2f (target <= 2.0), CPU target <= 0.2%%\n",
              static_cast<double>(after[0].residentKb) / static_cast<double>(after[1].residentKb));
  std::printf("  tunnelgate per thread:\n");
  bench::print_thread_usage(threads_before, threads_after, seconds);
}

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "bench_tunnelgate_relay: %s\n", why);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int idle_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const std::uint64_t divisor = argc > 3 ? static_cast<std::uint64_t>(std::max(1, std::atoi(argv[3]))) : 1;
  const bool latency_only = argc > 4 && std::string(argv[4]) == "latency";
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows show as they finish, also into a file
  std::printf("nproc: %ld\n", ::sysconf(_SC_NPROCESSORS_ONLN));

  edge_testing::TempDir dir("tgbench");
  bench::Source_server source;
  bench::Splice_relay splice_relay(source.port());
  sim::HealthConnector health;
  if (!health.start("127.0.0.1:0")) fail("the health connector did not start");
  // Both of the proxy's streams are served, as on a vehicle.
  const bench::Diagnostics_endpoint diagnostics;
  if (diagnostics.address().empty()) fail("the diagnostics endpoint did not start");
  const int haproxy_port = edge_testing::freeLoopbackPort();
  const bench::Peer haproxy = bench::start_haproxy(dir, haproxy_port, source.port());
  const int tinyproxy_port = edge_testing::freeLoopbackPort();
  const bench::Peer tinyproxy = bench::start_tinyproxy(dir, tinyproxy_port, source.port());
  const int tunnelgate_port = edge_testing::freeLoopbackPort();
  const bench::Peer tunnelgate =
      bench::start_tunnelgate(dir, "info", tunnelgate_port, source.port(), health.address(), diagnostics.address(), "INFO");
  const int trace_port = edge_testing::freeLoopbackPort();
  const bench::Peer trace =
      bench::start_tunnelgate(dir, "trace", trace_port, source.port(), health.address(), diagnostics.address(), "TRACE");
  if (!haproxy || !tinyproxy || !tunnelgate || !trace) fail("a proxy did not come up (see its file in /tmp/tgbench*)");
  if (!health.waitForStreams(2, 20s)) fail("tunnelgate did not connect to the health connector");

  idle_row({{"tunnelgate", tunnelgate->pid()},
            {"haproxy", haproxy->pid()},
            {"tinyproxy", tinyproxy->pid()},
            {"tunnelgate TRACE", trace->pid()}},
           idle_seconds);

  // Both proxies get the same target, reached over the same family: a name
  // (tunnelgate's parser takes no address literal), on [::1].
  const std::string source_name = "localhost:" + std::to_string(source.port());
  const Relay tinyproxy_relay{"tinyproxy", tinyproxy_port, true, bench::connect_request(source_name, false)};
  const Relay tunnelgate_relay{"tunnelgate", tunnelgate_port, true, bench::connect_request(source_name, true)};
  const Relay trace_relay{"tunnelgate TRACE", trace_port, true, bench::connect_request(source_name, true)};
  std::printf("\nCONNECT target of both proxies: %s; clients reach them on [::1]\n", source_name.c_str());
  const std::vector<Relay> relays{{"direct", source.port(), false, ""},
                                  {"splice relay", splice_relay.port(), false, ""},
                                  {"haproxy", haproxy_port, false, ""},
                                  tinyproxy_relay,
                                  tunnelgate_relay,
                                  trace_relay};

  if (!latency_only) {
    throughput_row("1 GiB over one tunnel (download)", relays, rounds,
                   [&](const Relay& relay) { return one_tunnel(relay, (1ull << 30) / divisor); }, 3.0);
    throughput_row("50 tunnels x 64 MiB at once (aggregate)", relays, rounds,
                   [&](const Relay& relay) { return many_tunnels(relay, 50, (64ull << 20) / divisor); }, 2.0);
  }
  latency_row({tinyproxy_relay, tunnelgate_relay, trace_relay}, rounds, static_cast<int>(1000 / divisor));
  health.stop();
  return 0;
}
