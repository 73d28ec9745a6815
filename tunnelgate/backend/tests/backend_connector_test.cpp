/*
 * Tests Https_backend_connector against the scriptable vi_connector. Scripts set how a session
 * starts and what each socket connect returns. A JSON file named by VI_CONNECTOR_CONFIG lists the
 * allowed operation, host and port triples for real connections. SetUp and TearDown both clear the
 * scripts and the variable, so nothing set by one test reaches the next. The tests check returned
 * statuses, descriptors, descriptor flags and log lines.
 */
#include "tunnelgate/backend/https_backend_connector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "tunnelgate/utils/logging/log_capture.h"
#include "vi_connector/socket_testing.h"
#include "vi_connector/testing.h"

namespace tunnel_gate {
namespace {

using namespace std::chrono_literals;
namespace vt = vi_connector::testing;
using Clock = std::chrono::steady_clock;

// Builds a request marked Parse_result::valid for the given operation, address and port; the
// connector reads only these three fields.
Connect_request request_for(const std::string& oid, const std::string& address, std::uint16_t port) {
  Connect_request request;
  request.oid = oid;
  request.address = address;
  request.port = port;
  request.result = Parse_result::valid;
  return request;
}

class BackendConnector : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VI_CONNECTOR_CONFIG");
    vt::ClearScripts();
    vt::ClearSocketScripts();
  }
  void TearDown() override {
    ::unsetenv("VI_CONNECTOR_CONFIG");
    vt::ClearScripts();
    vt::ClearSocketScripts();
  }
  void allow(const std::string& oid, const std::string& host, int port) {
    const auto path = dir.file("vi.json");
    std::ofstream(path) << R"({"sockets": [{"operation": ")" << oid << R"(", "host": ")" << host
                        << R"(", "port": )" << port << "}]}";
    ::setenv("VI_CONNECTOR_CONFIG", path.c_str(), 1);
  }

  edge_testing::TempDir dir{"tgb"};
  testing::Log_capture log;
  System_calls calls;
};

TEST_F(BackendConnector, SessionStartedAtOnceOrWithinTheWait) {
  {
    // No session script is set, so the session starts at once, which the one-second bound checks.
    Https_backend_connector connector(calls);
    const auto begin = Clock::now();
    EXPECT_TRUE(connector.initialize_backend_connection());
    EXPECT_LT(Clock::now() - begin, 1s);
    EXPECT_TRUE(log.contains("Received connection status: 2 = Started"));
    // Resume: a new session after the old one ended; closing twice is harmless.
    connector.close_connection();
    connector.close_connection();
    EXPECT_TRUE(log.contains("Closing VI-session."));
    // A second initialize after the two closes must start a new session, not fail on the old one.
    EXPECT_TRUE(connector.initialize_backend_connection());
  }
  // The real wait: started two seconds after Start.
  vt::SessionScript script;
  script.outcome = vt::SessionScript::Outcome::Starting;
  script.startingFor = 2s;
  vt::ScriptSession(script);
  Https_backend_connector connector(calls);
  const auto begin = Clock::now();
  EXPECT_TRUE(connector.initialize_backend_connection());
  const auto waited = Clock::now() - begin;
  // The lower bound shows the call really blocked until the scripted start two seconds later. The
  // upper bound leaves slack while staying under the five-second default time-out.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 4500ms);
  EXPECT_TRUE(log.contains("VI Connector returned: 1 = Starting, right after requesting a VI session."));
  // Logged on the VI connector's thread once the waiter has been woken.
  EXPECT_TRUE(edge_testing::eventually([&] { return log.contains("New VI status: 2"); }));
}

TEST_F(BackendConnector, SessionThatDoesNotStartInTimeFails) {
  // Both a start that stays starting and a refused one must fail after the 300 ms time-out,
  // because the wait ends early only for started.
  for (const auto outcome : {vt::SessionScript::Outcome::Starting, vt::SessionScript::Outcome::Refused}) {
    log.clear();
    vt::SessionScript script;
    script.outcome = outcome;  // starting for ever, or refused
    vt::ScriptSession(script);
    Https_backend_connector connector(calls, 300ms);
    EXPECT_FALSE(connector.initialize_backend_connection());
    EXPECT_TRUE(log.contains("Could not start VI session in time!"));
  }
  // Checked after the loop, when the log holds only the refused run, whose final status after the
  // wait is rejected.
  EXPECT_TRUE(log.contains("Received connection status: 3 = Rejected"));
}

TEST_F(BackendConnector, ResultCodesBecomeStatuses) {
  Https_backend_connector connector(calls);
  ASSERT_TRUE(connector.initialize_backend_connection());
  // Expected log names indexed by result code; code 12 has no name of its own and is logged as
  // DEFAULT.
  const char* names[] = {"Conn.Established",      "NotStarted",          "Timeout",
                         "Auth.Failure",          "GeneralFailure",      "NotAllowed",
                         "NetworkUnreachable",    "TargetHostUnreachable", "InvalidCallbackContext",
                         "NoAlpnSelection",       "InvalidAlpnParameters", "AddressTypeNotSupported",
                         "DEFAULT"};
  for (int code = 0; code <= 12; ++code) {
    log.clear();
    int fd = -1;
    // Only the success code hands over a real socket, so only then can the non-blocking flag be
    // checked.
    if (code == 0) fd = ::socket(AF_INET, SOCK_STREAM, 0);
    vt::ScriptSocket("op", "backend.example", 443, vt::SocketScript{code, fd, {}, false});
    const Backend_connection connection = connector.connect_client_to_backend(request_for("op", "backend.example", 443));
    EXPECT_TRUE(log.contains("Socket connect returned: " + std::to_string(code))) << code;
    if (code == 0) {
      EXPECT_EQ(connection.status, Connection_status::connected);
      EXPECT_EQ(connection.backend_socket.get_fd(), fd);
      EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    } else if (code == 5) {
      EXPECT_EQ(connection.status, Connection_status::not_allowed);
      EXPECT_TRUE(log.contains("Connection failed: not_allowed"));
    } else {
      EXPECT_EQ(connection.status, Connection_status::failed) << code;
      EXPECT_TRUE(log.contains("Connection failed: " + std::to_string(code) + " = " + names[code])) << code;
    }
    EXPECT_EQ(connection.request.oid, "");  // left for the caller
  }
  // A success code that comes without a descriptor must still count as failed.
  vt::ScriptSocket("op", "backend.example", 443, vt::SocketScript{0, -1, {}, false});
  EXPECT_EQ(connector.connect_client_to_backend(request_for("op", "backend.example", 443)).status,
            Connection_status::failed);
  EXPECT_TRUE(log.contains("Connection failed: 0 = Conn.Established"));
}

// Answers 2 for F_GETFL but fails every F_SETFL, so the connector reads the flags and then takes
// the error path while setting them.
class Refusing_fcntl : public System_calls {
 public:
  int os_fcntl(int, int command, int) override { return command == F_SETFL ? error_value : 2; }
};

TEST_F(BackendConnector, SocketThatCannotBeMadeNonBlockingIsClosed) {
  Refusing_fcntl refusing;
  Https_backend_connector connector(refusing);
  ASSERT_TRUE(connector.initialize_backend_connection());
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  struct stat handed_over {};
  // The inode taken now identifies this socket even if its descriptor number is later reused.
  ASSERT_EQ(::fstat(fd, &handed_over), 0);
  vt::ScriptSocket("op", "backend.example", 443, vt::SocketScript{0, fd, {}, false});
  const Backend_connection connection = connector.connect_client_to_backend(request_for("op", "backend.example", 443));
  EXPECT_EQ(connection.status, Connection_status::failed);
  // The failed result no longer holds the descriptor, so nothing downstream can use the closed
  // socket.
  EXPECT_EQ(connection.backend_socket.get_fd(), -1);
  // Another thread of the test process may already have been given the same
  // number for something else: the socket is gone if the number is free or
  // names another file.
  struct stat now {};
  EXPECT_TRUE(::fstat(fd, &now) != 0 || now.st_ino != handed_over.st_ino);
}

TEST_F(BackendConnector, AllowedTripleGetsANonBlockingSocketThatCarriesData) {
  int port = 0;
  const int listener = edge_testing::listenOnLoopback(&port);
  allow("op-1", "127.0.0.1", port);
  Https_backend_connector connector(calls);
  ASSERT_TRUE(connector.initialize_backend_connection());

  Backend_connection connection =
      connector.connect_client_to_backend(request_for("op-1", "127.0.0.1", static_cast<std::uint16_t>(port)));
  ASSERT_EQ(connection.status, Connection_status::connected);
  const int fd = connection.backend_socket.get_fd();
  EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  const int backend = ::accept(listener, nullptr, nullptr);
  // Bytes sent on the returned socket arriving at the accepted end show that it is the connection
  // to the allowed listener.
  ASSERT_EQ(::send(fd, "hello", 5, 0), 5);
  char buffer[5] = {};
  EXPECT_EQ(::recv(backend, buffer, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");

  // op-2 is not in the config, so the same host and port are refused as not_allowed.
  EXPECT_EQ(connector.connect_client_to_backend(request_for("op-2", "127.0.0.1", static_cast<std::uint16_t>(port)))
                .status,
            Connection_status::not_allowed);

  // After the session is closed, a connect gets code 1, NotStarted, and the failed status.
  connector.close_connection();
  log.clear();
  EXPECT_EQ(connector.connect_client_to_backend(request_for("op-1", "127.0.0.1", static_cast<std::uint16_t>(port)))
                .status,
            Connection_status::failed);
  EXPECT_TRUE(log.contains("Connection failed: 1 = NotStarted"));
  ::close(backend);
  ::close(listener);
}

// Fifty workers inside the VI connector at once: nothing of ours lets one
// wait for another.
TEST_F(BackendConnector, ManyWorkersConnectAtOnce) {
  Https_backend_connector connector(calls);
  ASSERT_TRUE(connector.initialize_backend_connection());
  // Every worker gets code 5. The last field set to true keeps each call inside the connector
  // until ReleaseHeldSockets, so the calls overlap.
  vt::ScriptSocket("op", "backend.example", 443, vt::SocketScript{5, -1, {}, true});
  std::vector<std::thread> workers;
  // Starting every entry at connected makes a worker that never stored its status fail the final
  // check.
  std::vector<Connection_status> statuses(50, Connection_status::connected);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    workers.emplace_back([&, i] {
      statuses[i] = connector.connect_client_to_backend(request_for("op", "backend.example", 443)).status;
    });
  }
  // All fifty inside the connector at the same moment shows that no lock of ours serializes
  // socket_connect.
  EXPECT_TRUE(edge_testing::eventually([] { return vt::SocketConnectsInProgress() == 50; }));
  vt::ReleaseHeldSockets();
  for (auto& worker : workers) worker.join();
  for (const auto status : statuses) EXPECT_EQ(status, Connection_status::not_allowed);
}

}  // namespace
}  // namespace tunnel_gate
