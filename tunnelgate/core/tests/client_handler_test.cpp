/*
 * Drives Client_handler with real sockets: the fixture listens on ::1 and sets up a loopback
 * backend that the VI connector config allows for the test operation. tunnel_client sends a
 * granted CONNECT, accepts the backend connection and reads the reply; echoes then shows a byte
 * passing from client to backend. Tests cover the client limit, eviction of an idle tunnel,
 * keeping a busy one, removal of finished workers, a failed accept and throttled waiting lines.
 * SetUp resets the signal action and opens backend connection and server; TearDown closes every
 * descriptor recorded in opened.
 */
#include "tunnelgate/core/client_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "proxy_support/signal_handler.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/ipv6_loopback.h"
#include "tunnelgate/core/tests/allowed_backend.h"
#include "tunnelgate/utils/logging/log_capture.h"

namespace tunnel_gate {
namespace {

using namespace std::chrono_literals;

// Short poll time-out in milliseconds, shared by detector and workers, so waits in the tests stay
// brief.
constexpr int poll_timeout_ms = 20;
// Each {port} is replaced with the backend's port in tunnel_client before sending.
const std::string granted_request =
    "CONNECT localhost:{port} HTTP/1.1\r\nHost: localhost:{port}\r\n"
    "Proxy-Authorization: Basic SU9ULlRlc3Q6cHc=\r\n\r\n";  // IOT.Test:pw

// Every accept answers an invalid descriptor, driving the handler's error path without a real
// failing socket.
class No_accept_layer : public System_calls {
 public:
  Network_socket os_accept(int) override { return Network_socket(-1); }
};

// A handler behind a real listening socket on ::1, with a backend that the
// VI connector stand-in allows for "IOT.Test".
class Handler_fixture : public ::testing::Test {
 public:
  // A send to a closed peer would otherwise raise SIGPIPE and end the test process.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    // The action is static, so a value left by an earlier test is reset here.
    Signal_handler::m_action = Signal_handler::normal_operation;
    ASSERT_TRUE(connector.initialize_backend_connection());
    ASSERT_TRUE(server.initialize());
  }
  void TearDown() override {
    for (const int fd : opened) ::close(fd);
    connector.close_connection();
  }

  std::unique_ptr<Client_handler> make_handler(std::uint8_t max_clients, std::int64_t idle_s) {
    return std::make_unique<Client_handler>(connector, detector, communicator, diagnostics, max_clients, calls,
                                            idle_s);
  }
  // A client that connects through the handler.
  int connect_client(Client_handler& handler) {
    const int fd = edge_testing::connectToIpv6Loopback(port);
    opened.push_back(fd);
    // The connection is only visible once the listener has queued it; eventually retries for up to
    // 5 s.
    EXPECT_TRUE(edge_testing::eventually([&] { return handler.wait_for_new_client(server, false); }, 5s));
    handler.add_new_client(server, Client_worker(poll_timeout_ms, calls, 10000, calls.get_current_time()));
    return fd;
  }
  // A client with a granted tunnel: answers (client fd, backend fd).
  std::pair<int, int> tunnel_client(Client_handler& handler) {
    const int fd = connect_client(handler);
    std::string request = granted_request;
    // Each search starts from the beginning again; the inserted digits hold no "{port}", so the
    // loop ends.
    for (auto at = request.find("{port}"); at != std::string::npos; at = request.find("{port}"))
      request.replace(at, 6, std::to_string(backend_port));
    ::send(fd, request.data(), request.size(), 0);
    // Blocks until the handler connects to the backend; the reply to the client follows that
    // connection, so accepting first keeps the recv below from waiting forever.
    const int backend = ::accept(backend_listener, nullptr, nullptr);
    opened.push_back(backend);
    // MSG_WAITALL waits for all 19 reply bytes, so none remain to be mistaken for tunnel data
    // later.
    char reply[19];
    EXPECT_EQ(::recv(fd, reply, sizeof(reply), MSG_WAITALL), 19);
    return {fd, backend};
  }
  static bool echoes(int client, int backend) {
    if (::send(client, "x", 1, MSG_NOSIGNAL) != 1) return false;
    char byte = 0;
    return ::recv(backend, &byte, 1, 0) == 1 && byte == 'x';
  }
  static std::string read_reply(int fd) {
    std::string bytes;
    char chunk[256];
    for (;;) {
      const ssize_t count = ::recv(fd, chunk, sizeof(chunk), 0);
      // Reads until the peer closes or an error, so an empty result means the socket closed
      // without any reply.
      if (count <= 0) return bytes;
      bytes.append(chunk, static_cast<std::size_t>(count));
    }
  }

  testing::Allowed_backend allowed;
  testing::Log_capture log;
  System_calls calls;
  Https_backend_connector connector{calls};
  Event_detector detector{calls, poll_timeout_ms};
  Communicator communicator{calls};
  Diagnostic_manager diagnostics{calls};
  int port = edge_testing::freeLoopbackPort();
  Simple_socket server{calls, port, 8, -1, "::1"};
  // References into allowed, which is declared earlier and so constructed first.
  int& backend_port = allowed.port;
  int& backend_listener = allowed.listener;
  std::vector<int> opened;
};

TEST_F(Handler_fixture, BusyClientAtTheLimitMeans503ForTheNext) {
  // Limit of one client and an idle time-out of 300 s, so the first tunnel cannot be evicted as
  // idle.
  auto handler = make_handler(1, 300);
  const auto [client, backend] = tunnel_client(*handler);
  const int refused = connect_client(*handler);
  EXPECT_EQ(read_reply(refused), "HTTP/1.1 503 Too many clients\r\n\r\n");
  EXPECT_TRUE(log.contains("Too many clients, client not added."));
  EXPECT_TRUE(echoes(client, backend));
  EXPECT_EQ(handler->client_count(), 1u);
}

// Idle beyond the idle time-out, with or without a diagnostic record.
TEST_F(Handler_fixture, IdleClientIsEvictedForANewOne) {
  // One round leaves the diagnostic records available; the other drains them all first.
  for (const bool with_record : {true, false}) {
    SCOPED_TRACE(with_record);
    std::vector<std::shared_ptr<Client_diagnostic_data>> held;
    // held keeps every taken record, so the clients in this round run without one.
    while (!with_record) {
      auto record = diagnostics.get_client_diagnostic_data();
      if (!record) break;
      held.push_back(record);
    }
    auto handler = make_handler(1, 1);
    const auto [client, backend] = tunnel_client(*handler);
    // 1100 ms passes the one-second idle time-out set just above.
    std::this_thread::sleep_for(1100ms);  // idleness is the behaviour under test
    const auto [second, second_backend] = tunnel_client(*handler);
    EXPECT_TRUE(log.contains("Oldest idle connection removed."));
    EXPECT_EQ(read_reply(client), "");  // the evicted tunnel was closed
    EXPECT_TRUE(echoes(second, second_backend));
    log.clear();
  }
}

// Without a record the worker's own transfers count: a busy client is kept.
TEST_F(Handler_fixture, BusyClientWithoutRecordIsNotEvicted) {
  std::vector<std::shared_ptr<Client_diagnostic_data>> held;
  while (auto record = diagnostics.get_client_diagnostic_data()) held.push_back(record);
  auto handler = make_handler(1, 1);
  const auto [client, backend] = tunnel_client(*handler);
  // Twelve echoes 100 ms apart span about 1.2 s, past the idle time-out, yet each transfer counts
  // as activity.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(echoes(client, backend));
    std::this_thread::sleep_for(100ms);
  }
  const int refused = connect_client(*handler);
  EXPECT_EQ(read_reply(refused), "HTTP/1.1 503 Too many clients\r\n\r\n");
  EXPECT_TRUE(echoes(client, backend));
}

TEST_F(Handler_fixture, FinishedWorkersLeaveOnlyWhenTheListIsFull) {
  auto handler = make_handler(2, 300);
  const int first = connect_client(*handler);
  ::close(first);  // ends its worker at once
  // Removed so TearDown does not close the number again after it may have been reused.
  opened.erase(std::find(opened.begin(), opened.end(), first));
  ASSERT_TRUE(log.waitFor("Cannot respond to client due to socket error.", 5s));
  const auto [client, backend] = tunnel_client(*handler);
  // With a limit of two the list still has room, so the finished worker stays in it for now.
  EXPECT_TRUE(log.contains("Currently serving 0 clients"));
  // Full now: the finished one is removed and the third is served.
  const auto [third, third_backend] = tunnel_client(*handler);
  EXPECT_TRUE(echoes(third, third_backend));
  EXPECT_TRUE(echoes(client, backend));
}

TEST_F(Handler_fixture, FailedAcceptLeavesTheListUnchanged) {
  No_accept_layer refusing;
  Simple_socket refusing_server{refusing, edge_testing::freeLoopbackPort(), 8, -1, "::1"};
  ASSERT_TRUE(refusing_server.initialize());
  Client_handler handler(connector, detector, communicator, diagnostics, 2, refusing, 300);
  // No client is pending; the refused accept yields -1 and nothing may be added.
  handler.add_new_client(refusing_server, Client_worker(poll_timeout_ms, calls, 10000, 0));
  EXPECT_TRUE(log.contains("Got invalid socket for client attempting to connect!"));
  EXPECT_EQ(handler.client_count(), 0u);
}

TEST_F(Handler_fixture, WaitingLinesAreThrottled) {
  for (const bool suspended : {false, true}) {
    SCOPED_TRACE(suspended);
    const std::string line = suspended ? "Waiting for 'Resume operation' ..." : "Waiting for new client ...";
    log.clear();
    auto handler = make_handler(2, 300);
    // Suspended, the counter starts full as well: the first wait logs.
    for (int i = 0; i < 51; ++i) EXPECT_FALSE(handler->wait_for_new_client(server, suspended));
    EXPECT_EQ(log.count(line), 1u);
    EXPECT_FALSE(handler->wait_for_new_client(server, suspended));
    EXPECT_EQ(log.count(line), 2u);
  }
}

}  // namespace
}  // namespace tunnel_gate
