/*
 * Starts each proxy under test as a child process, with a configuration written into the run's
 * folder, and hands back its handle only once it is ready. haproxy and tinyproxy count as ready
 * once a TCP connect to their port succeeds within ten seconds. tunnelgate counts as ready once it
 * reports READY=1 on a notify socket within twenty seconds. A null handle means the proxy never
 * got ready. connect_request builds the request that open_tunnel sends to the proxies that need
 * one.
 */
#include "bench/tunnelgate_relay/relay_peers.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/ipv6_loopback.h"
#include "testing/notify_socket.h"

namespace bench {
namespace {

using namespace std::chrono_literals;
using edge_testing::ChildProcess;

// TUNNELGATE_BENCH_BINARY names another build of the program, to set two
// builds side by side in alternating runs.
std::string tunnelgate_binary() {
  // An unset or empty variable falls back to the build-time TUNNELGATE_BINARY.
  const char* other = std::getenv("TUNNELGATE_BENCH_BINARY");
  return other != nullptr && *other != '\0' ? other : TUNNELGATE_BINARY;
}

// Polls with a throwaway connect, closed at once, on the loopback family the proxy listens on; if
// none succeeds, the handle is dropped and null returned.
Peer when_listening(Peer peer, bool ipv6, int port) {
  const bool up = edge_testing::eventually(
      [&] {
        const int fd = ipv6 ? edge_testing::connectToIpv6Loopback(port) : edge_testing::connectTo("127.0.0.1", port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      },
      10s);
  return up ? std::move(peer) : nullptr;
}

}  // namespace

Peer start_haproxy(const edge_testing::TempDir& dir, int port, int source_port) {
  const std::string config = dir.file("haproxy.cfg");
  std::ofstream(config) << "global\n  maxconn 4096\n"
                        << "defaults\n  mode tcp\n  option splice-auto\n"
                        << "  timeout connect 5s\n  timeout client 60s\n  timeout server 60s\n"
                        << "frontend relay\n  bind 127.0.0.1:" << port << "\n  default_backend source\n"
                        << "backend source\n  server source 127.0.0.1:" << source_port << "\n";
  return when_listening(std::make_unique<ChildProcess>("/usr/sbin/haproxy", std::vector<std::string>{"-db", "-f", config},
                                                       std::map<std::string, std::string>{}, dir.file("haproxy.txt")),
                        false, port);
}

Peer start_tinyproxy(const edge_testing::TempDir& dir, int port, int source_port) {
  const std::string config = dir.file("tinyproxy.conf");
  // tinyproxy listens on ::1 and allows CONNECT only to the source's port, hence ipv6 true below.
  std::ofstream(config) << "Port " << port << "\nListen ::1\nTimeout 600\nMaxClients 200\n"
                        << "LogLevel Critical\nLogFile \"" << dir.file("tinyproxy.log") << "\"\n"
                        << "ConnectPort " << source_port << "\n";
  return when_listening(std::make_unique<ChildProcess>("/usr/bin/tinyproxy", std::vector<std::string>{"-d", "-c", config},
                                                       std::map<std::string, std::string>{}, dir.file("tinyproxy.txt")),
                        true, port);
}

Peer start_tunnelgate(const edge_testing::TempDir& dir, const std::string& name, int port, int source_port,
                      const std::string& health_address, const std::string& diagnostics_address,
                      const std::string& log_level) {
  const std::string vi_config = dir.file(name + ".vi.json");
  std::ofstream(vi_config) << R"({"sockets": [{"operation": "IOT.Bench", "host": "localhost", "port": )" << source_port
                           << "}]}";
  // The notify socket is set up before the child is launched, since the child learns its path
  // through NOTIFY_SOCKET.
  edge_testing::NotifySocket notify(dir.file(name + ".notify"));
  auto peer = std::make_unique<ChildProcess>(
      tunnelgate_binary(),
      std::vector<std::string>{"-l", std::to_string(port), "-c", "50", "--log-level=" + log_level},
      std::map<std::string, std::string>{{"ARA_LOG_FILE", "/dev/null"},
                                         {"NOTIFY_SOCKET", notify.path()},
                                         {"VI_CONNECTOR_CONFIG", vi_config},
                                         {"TG_HEALTH_CONNECTOR_TARGET", health_address},
                                         {"TG_DIAGNOSTICS_TARGET", diagnostics_address}},
      dir.file(name + ".txt"));
  // No message within twenty seconds gives an empty string, which is not READY=1, so the handle is
  // dropped and null returned.
  return notify.receive(20s).value_or("") == "READY=1" ? std::move(peer) : nullptr;
}

std::string connect_request(const std::string& authority, bool with_credentials) {
  // For authority localhost:4000 without credentials this yields "CONNECT localhost:4000
  // HTTP/1.1\r\nHost: localhost:4000\r\n\r\n", where the trailing empty line ends the headers.
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (with_credentials) request += "Proxy-Authorization: Basic SU9ULkJlbmNoOnB3\r\n";  // IOT.Bench:pw
  return request + "\r\n";
}

}  // namespace bench
