// The tunnelgate program with real peers around it: a TLS server behind the
// tunnel, and routinegate's diagnostics service reading tunnelgate's data
// identifier 0x0376 for the simulated diagnostic manager.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "health_messages.pb.h"
#include "sim/health_connector/health_connector.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/test_cert.h"
#include "tunnelgate/tests/scripted_backend.h"
#include "tunnelgate/tests/tunnel_client.h"
#include "tunnelgate/tests/tunnelgate_run.h"

namespace tunnel_gate::testing {
namespace {

using namespace std::chrono_literals;
using edge_testing::ChildProcess;

// A TCP connect succeeding counts as listening; the socket is closed at once.
bool listening(int port) {
  const int fd = edge_testing::connectTo("127.0.0.1", port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// curl through the proxy to an `openssl s_server -www` on "localhost" whose
// certificate a test CA signed: the TLS session runs end to end through the
// tunnel and the server's page comes back.
TEST(Tunnelgate_real_peers, TlsServerThroughTheTunnel) {
  edge_testing::TempDir dir("tgtls");
  // The server certificate is signed by the test CA and names localhost in its SAN, matching the
  // URL host, so curl verifies it with --cacert.
  edge_testing::makeTestCert(dir.path().string(), "ca", {.commonName = "Tunnel Test CA", .ca = true});
  edge_testing::makeTestCert(dir.path().string(), "server",
                             {.commonName = "localhost",
                              .issuer = "ca",
                              .extendedKeyUsage = "serverAuth",
                              .subjectAltNames = "DNS:localhost"});
  const int tls_port = edge_testing::freeLoopbackPort();
  // -www answers a GET with a status page, which the checks below look for.
  ChildProcess server("/usr/bin/openssl",
                      {"s_server", "-www", "-accept", "127.0.0.1:" + std::to_string(tls_port), "-cert",
                       dir.file("server.cert.pem"), "-key", dir.file("server.key.pem")},
                      {}, dir.file("s_server.txt"));
  // Waits until the TLS server accepts connections; its own output is shown if it never does.
  ASSERT_TRUE(edge_testing::eventually([&] { return listening(tls_port); }, 10s))
      << edge_testing::readFile(dir.file("s_server.txt"));
  sim::HealthConnector health;
  ASSERT_TRUE(health.start("127.0.0.1:0"));
  Tunnelgate_run run({tls_port}, health.address());
  ASSERT_TRUE(run.ready()) << run.report();
  // An https URL through --proxy makes curl open a CONNECT tunnel. TLS then runs between curl and
  // s_server, and tunnelgate only relays bytes.
  ChildProcess curl("/usr/bin/curl",
                    {"-s", "-S", "-m", "30", "-o", dir.file("page.html"), "--cacert", dir.file("ca.cert.pem"),
                     "--proxy", "http://[::1]:" + std::to_string(run.port()), "--proxy-user", "IOT.Test:pw",
                     "https://localhost:" + std::to_string(tls_port) + "/"},
                    {}, dir.file("curl.txt"));
  // Exit 0 means both the tunnel and the TLS handshake succeeded; -S puts curl's error text in
  // curl.txt.
  EXPECT_EQ(curl.waitForExit(40s), 0) << edge_testing::readFile(dir.file("curl.txt"));
  const std::string page = edge_testing::readFile(dir.file("page.html"));
  EXPECT_NE(page.find("<HTML>"), std::string::npos) << page;
  EXPECT_NE(page.find("Ciphers supported in s_server binary"), std::string::npos) << page;
  health.stop();
}

// The snapshot's record of one client, as laid out in the diagnostic data.
struct Record {
  std::string operation;
  bool connected = false;
  std::uint64_t toward_backend = 0;
  std::uint64_t toward_client = 0;
};

// Reads size bytes starting at at, most significant first: {0x01, 0x02} gives 258. bytes.at throws
// if the range runs past the end.
std::uint64_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes.at(at + i);
  return value;
}

// The records of a snapshot; nothing when its layout does not hold.
std::optional<std::vector<Record>> records_of(const std::vector<std::uint8_t>& bytes) {
  // Layout: 9 header bytes, with byte 8 holding the record count. Each record is a 2-byte length,
  // that many operation bytes, then 41 bytes: a connected flag, 8 bytes toward the backend, 8
  // toward the client and 24 that are not read. One record named "IOT.Test" makes 9 + 2 + 8 + 41 =
  // 60 bytes.
  if (bytes.size() < 9) return std::nullopt;
  std::vector<Record> records;
  std::size_t at = 9;
  for (std::size_t i = 0; i < bytes[8]; ++i) {
    if (at + 2 > bytes.size()) return std::nullopt;
    const std::size_t length = big_endian(bytes, at, 2);
    at += 2;
    // The whole record must fit before any of it is read.
    if (at + length + 41 > bytes.size()) return std::nullopt;
    Record record;
    record.operation.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    record.connected = bytes[at] == 1;
    record.toward_backend = big_endian(bytes, at + 1, 8);
    record.toward_client = big_endian(bytes, at + 9, 8);
    at += 41;
    records.push_back(record);
  }
  // Leftover bytes mean the layout does not hold.
  if (at != bytes.size()) return std::nullopt;
  return records;
}

class Tunnelgate_diagnostics : public ::testing::Test {
 protected:
  // routinegate has its own health connector. After its first message, KON is sent so it offers
  // its services; tunnelgate_health serves the tunnelgate process alone.
  void SetUp() override {
    ASSERT_TRUE(routinegate_health.start("127.0.0.1:0"));
    ASSERT_TRUE(tunnelgate_health.start("127.0.0.1:0"));
    endpoint = edge_testing::freeLoopbackEndpoint();
    routinegate = std::make_unique<ChildProcess>(
        ROUTINEGATE_BINARY, std::vector<std::string>{},
        std::map<std::string, std::string>{{"ARA_LOG_FILE", dir.file("routinegate.log")},
                                           {"ARA_COM_SOCKET", dir.file("com.sock")},
                                           {"RG_GRPC_LISTEN_ADDRESS", endpoint},
                                           {"RG_HEALTH_CONNECTOR_TARGET", routinegate_health.address()}},
        dir.file("routinegate.txt"));
    ASSERT_TRUE(routinegate_health.waitForMessages(0, 1, 20s));
    ASSERT_TRUE(routinegate_health.sendStateChange(HealthMessages::V1::KON));  // offers the diagnostic services
  }
  // routinegate is stopped before the health connector it reports to.
  void TearDown() override {
    routinegate->signal(SIGTERM);
    routinegate->waitForExit(20s);
    routinegate_health.stop();
    tunnelgate_health.stop();
  }

  // Reads 0x0376 until the diagnostic manager gets an answer (the services
  // are offered, and tunnelgate's stream registered, a moment after start).
  std::vector<std::uint8_t> read_snapshot() {
    std::string output;
    // Each try runs the reader again for up to 20 s; output keeps the last attempt, so a run that
    // never succeeds falls through to a parse of whatever was printed.
    edge_testing::eventually(
        [&] {
          ChildProcess reader(DIAG_MANAGER_BINARY, {"read", "0x0376"}, {{"ARA_COM_SOCKET", dir.file("com.sock")}},
                              dir.file("diag.txt"));
          const auto code = reader.waitForExit(30s);
          output = edge_testing::readFile(dir.file("diag.txt"));
          return code == 0 && output.find("0x0376: ") != std::string::npos &&
                 output.find("0x0376: not in the answer") == std::string::npos;
        },
        20s);
    std::vector<std::uint8_t> bytes;
    const auto begin = output.find("0x0376: ");
    if (begin == std::string::npos) return bytes;
    // Takes the text after the 8-character "0x0376: " up to the end of that line.
    std::istringstream hex(output.substr(begin + 8, output.find('\n', begin) - begin - 8));
    // std::hex persists on the stream, so each token is read as hex and cut to 8 bits.
    for (unsigned value = 0; hex >> std::hex >> value;) bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
  }

  edge_testing::TempDir dir{"tgdiag"};
  sim::HealthConnector routinegate_health;
  sim::HealthConnector tunnelgate_health;
  std::string endpoint;
  std::unique_ptr<ChildProcess> routinegate;
  Scripted_backend backend;
};

// A read hands over a snapshot that shows the running tunnel, and neither it
// nor a SIGUSR1 disturbs anything: the tunnel goes on byte-exact, nothing is
// suspended and the process keeps serving.
TEST_F(Tunnelgate_diagnostics, ReadAndSigusr1HandOverTheSnapshotAndChangeNothingElse) {
  // The diagnostics target is routinegate's gRPC endpoint, so routinegate can read tunnelgate's
  // data.
  Tunnelgate_run run({backend.port()}, tunnelgate_health.address(), {}, {{"TG_DIAGNOSTICS_TARGET", endpoint}});
  ASSERT_TRUE(run.ready()) << run.report();
  const Tunnel_client running(run.port(), backend.port());
  ASSERT_TRUE(running.granted());
  const std::string chunk = pattern(64 << 10);
  ASSERT_TRUE(running.send_all("echo\n" + chunk));
  // The test expects the backend to send the chunk back unchanged after the "echo" line.
  ASSERT_TRUE(running.receive(chunk.size()) == chunk);

  const std::vector<std::uint8_t> snapshot = read_snapshot();
  const auto records = records_of(snapshot);
  ASSERT_TRUE(records.has_value()) << snapshot.size() << " bytes";
  // Ten records, though only one tunnel is open; ours is found as the only connected one.
  ASSERT_EQ(records->size(), 10u);
  EXPECT_EQ(big_endian(snapshot, 0, 8), 0u);  // general and health server error codes
  const auto ours = std::find_if(records->begin(), records->end(), [](const Record& r) { return r.connected; });
  ASSERT_NE(ours, records->end());
  EXPECT_EQ(ours->operation, "IOT.Test");
  // Both counters must cover at least the chunk that crossed in each direction.
  EXPECT_GE(ours->toward_backend, chunk.size());
  EXPECT_GE(ours->toward_client, chunk.size());

  // SIGUSR1 arrives mid-tunnel; two more byte-exact round trips show the tunnel is undisturbed.
  run.process().signal(SIGUSR1);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(running.send_all(chunk));
    EXPECT_TRUE(running.receive(chunk.size()) == chunk);
  }
  EXPECT_TRUE(records_of(read_snapshot()).has_value());
  const Tunnel_client next(run.port(), backend.port());
  EXPECT_TRUE(next.granted());
  // No exit status within 0 ms means the process is still running.
  EXPECT_FALSE(run.process().waitForExit(0ms).has_value());
  EXPECT_EQ(run.log().find("Waiting for all client threads to terminate"), std::string::npos);
  // No message on the first stream carries a state change response.
  for (const auto& received : tunnelgate_health.received(0)) {
    EXPECT_FALSE(received.message && received.message->has_state_change_resp());
  }
}

}  // namespace
}  // namespace tunnel_gate::testing
