// SocketConnect of the VI connector stand-in: only the triples of the file,
// only while the session is started, a real connect within the file's
// time-out, and the test scripts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "vi_connector/socket_testing.h"
#include "vi_connector/vi_connector.h"

namespace {

using vi_connector::VIConnector;
namespace vt = vi_connector::testing;

class SocketConnectTest : public ::testing::Test {
 protected:
  // The environment variable is process-wide, so it is cleared here and again in TearDown,
  // together with the socket scripts, to keep one test's configuration from reaching the next;
  // listenOnLoopback stores the listener's port in port_, which the grants then name.
  void SetUp() override {
    ::unsetenv("VI_CONNECTOR_CONFIG");
    vt::ClearSocketScripts();
    listener_ = edge_testing::listenOnLoopback(&port_);
  }
  void TearDown() override {
    ::unsetenv("VI_CONNECTOR_CONFIG");
    vt::ClearSocketScripts();
    ::close(listener_);
  }
  // Writes the configuration as one JSON object, e.g. useSockets("[g]", 0.3) gives {"sockets":
  // [g], "connect_timeout_seconds": 0.3}, and points the variable at it, overwriting any earlier
  // value.
  void useSockets(const std::string& sockets, double timeoutSeconds = 10) {
    const auto path = dir_.file("vi.json");
    std::ofstream(path) << R"({"sockets": )" << sockets << R"(, "connect_timeout_seconds": )" << timeoutSeconds
                        << "}";
    ::setenv("VI_CONNECTOR_CONFIG", path.c_str(), 1);
  }
  // Builds one entry of the sockets array: the operation, host and port that a SocketConnect call
  // must match as a whole.
  std::string grant(const std::string& operation, const std::string& host, int port) {
    return R"({"operation": ")" + operation + R"(", "host": ")" + host + R"(", "port": )" + std::to_string(port) +
           "}";
  }
  // Narrows the int port to uint16_t, so callers keep ports within 0–65535.
  int connect(VIConnector& connector, const std::string& operation, const std::string& host, int port, int& fd) {
    return connector.SocketConnect(operation, host, static_cast<std::uint16_t>(port), fd);
  }

  edge_testing::TempDir dir_{"vis"};
  int listener_ = -1;
  int port_ = 0;
};

TEST_F(SocketConnectTest, ListedTripleGetsAConnectedBlockingSocket) {
  useSockets("[" + grant("op-1", "127.0.0.1", port_) + "]");
  VIConnector connector(nullptr, nullptr);
  // fd starts at -2 so the check below proves that a refusal writes -1 rather than leaving fd
  // alone.
  int fd = -2;
  EXPECT_EQ(connect(connector, "op-1", "127.0.0.1", port_, fd), vi_connector::SocketConnectNotStarted);
  EXPECT_EQ(fd, -1);
  ASSERT_EQ(connector.Start(), vi_connector::SessionStatusStarted);

  ASSERT_EQ(connect(connector, "op-1", "127.0.0.1", port_, fd), vi_connector::SocketConnectEstablished);
  ASSERT_GE(fd, 0);
  // The returned descriptor must be in blocking mode and marked close-on-exec.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  // Accepting and then sending bytes shows that the descriptor is connected to this test's
  // listener, not merely created.
  const int accepted = ::accept(listener_, nullptr, nullptr);
  ASSERT_EQ(::send(fd, "ping", 4, 0), 4);
  char buffer[4] = {};
  // MSG_WAITALL makes recv wait until all four bytes have arrived.
  EXPECT_EQ(::recv(accepted, buffer, 4, MSG_WAITALL), 4);
  ::close(accepted);
  ::close(fd);

  // After Stop, the same listed triple is refused again as not started.
  connector.Stop();
  EXPECT_EQ(connect(connector, "op-1", "127.0.0.1", port_, fd), vi_connector::SocketConnectNotStarted);
}

TEST_F(SocketConnectTest, DeniedByDefault) {
  VIConnector connector(nullptr, nullptr);
  int fd = -2;
  // The session is restarted for each phase: denial holds with no variable, with a file that does
  // not parse, and for any triple that differs from the listed one.
  connector.Start();  // no file at all
  EXPECT_EQ(connect(connector, "op-1", "127.0.0.1", port_, fd), vi_connector::SocketConnectNotAllowed);
  connector.Stop();

  const auto path = dir_.file("broken.json");
  std::ofstream(path) << "{not json";
  ::setenv("VI_CONNECTOR_CONFIG", path.c_str(), 1);
  connector.Start();
  EXPECT_EQ(connect(connector, "op-1", "127.0.0.1", port_, fd), vi_connector::SocketConnectNotAllowed);
  connector.Stop();

  useSockets("[" + grant("op-1", "127.0.0.1", port_) + "]");
  connector.Start();
  for (const auto& [operation, host, port] : std::vector<std::tuple<std::string, std::string, int>>{
           {"op-2", "127.0.0.1", port_}, {"op-1", "localhost", port_}, {"op-1", "127.0.0.1", port_ + 1}}) {
    EXPECT_EQ(connect(connector, operation, host, port, fd), vi_connector::SocketConnectNotAllowed) << operation;
    EXPECT_EQ(fd, -1);
  }
}

TEST_F(SocketConnectTest, ConnectFailuresHaveTheirCodes) {
  // A free port with nothing listening; the refused connection is expected as
  // TargetHostUnreachable, like the unresolvable name and the bracketed IPv6 loopback below.
  const int closedPort = edge_testing::freeLoopbackPort();
  // A listener whose queue is full drops further connection requests: the
  // connect times out.
  int fullPort = 0;
  const int full = edge_testing::listenOnLoopback(&fullPort);
  ::listen(full, 0);
  // With the backlog cut to 0, these four non-blocking sockets fill the queue without waiting;
  // their connect results are ignored because those connects stay in progress.
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) queued.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
  for (const int fd : queued) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(fullPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }
  // The 0.3 second time-out keeps the full-queue case short.
  useSockets("[" + grant("op", "127.0.0.1", closedPort) + "," + grant("op", "name.invalid", 443) + "," +
                 grant("op", "[::1]", port_) + "," + grant("op", "127.0.0.1", fullPort) + "]",
             0.3);
  VIConnector connector(nullptr, nullptr);
  connector.Start();
  int fd = -2;
  EXPECT_EQ(connect(connector, "op", "127.0.0.1", closedPort, fd), vi_connector::SocketConnectTargetHostUnreachable);
  EXPECT_EQ(connect(connector, "op", "name.invalid", 443, fd), vi_connector::SocketConnectTargetHostUnreachable);
  EXPECT_EQ(connect(connector, "op", "[::1]", port_, fd), vi_connector::SocketConnectTargetHostUnreachable);
  EXPECT_EQ(connect(connector, "op", "127.0.0.1", fullPort, fd), vi_connector::SocketConnectTimeout);
  // fd is -1 after the last, failed call.
  EXPECT_EQ(fd, -1);
  for (const int queuedFd : queued) ::close(queuedFd);
  ::close(full);
}

TEST_F(SocketConnectTest, ScriptsForceHoldAndCountCalls) {
  VIConnector connector(nullptr, nullptr);
  // A script answers even with the session idle and no file, and its code and descriptor come back
  // unchanged; it is keyed by "::1" yet matches the call for "[::1]", so the brackets take no part
  // in matching.
  vt::ScriptSocket("op", "::1", 443, vt::SocketScript{vi_connector::SocketConnectAuthFailure, 42, {}, false});
  int fd = -2;
  EXPECT_EQ(connect(connector, "op", "[::1]", 443, fd), vi_connector::SocketConnectAuthFailure);  // session idle
  EXPECT_EQ(fd, 42);

  // The last field set to true holds every matching call inside SocketConnect until
  // ReleaseHeldSockets.
  vt::ScriptSocket("held", "host", 1, vt::SocketScript{vi_connector::SocketConnectNotAllowed, -1, {}, true});
  std::vector<std::thread> callers;
  std::vector<int> codes(5, -1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    callers.emplace_back([&, i] {
      int heldFd = -2;
      codes[i] = connect(connector, "held", "host", 1, heldFd);
    });
  }
  // All five callers must be counted as in progress at once before the release, so the hold keeps
  // them inside the call.
  EXPECT_TRUE(edge_testing::eventually([] { return vt::SocketConnectsInProgress() == 5; }));
  vt::ReleaseHeldSockets();
  for (auto& caller : callers) caller.join();
  // Once they are released and joined, nothing is left in progress and every caller got the
  // scripted code.
  EXPECT_EQ(vt::SocketConnectsInProgress(), 0u);
  for (const int code : codes) EXPECT_EQ(code, vi_connector::SocketConnectNotAllowed);
}

}  // namespace
