#include "tunnelgate/core/client_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <string>

#include "proxy_support/signal_handler.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "tunnelgate/core/tests/allowed_backend.h"
#include "tunnelgate/communicator/tests/tcp_pair.h"
#include "tunnelgate/utils/logging/log_capture.h"

namespace tunnel_gate {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Tcp_pair;

constexpr int poll_timeout_ms = 50;

std::string connect_request(const std::string& target, const std::string& credentials) {
  std::string text = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!credentials.empty()) text += "Proxy-Authorization: Basic " + credentials + "\r\n";
  return text + "\r\n";
}

// Reads what arrives within the limit, until the peer ends the stream.
std::string read_until_end(int fd, std::chrono::milliseconds limit = 5s) {
  std::string bytes;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    char chunk[4096];
    const ssize_t count = ::recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count == 0) break;
    if (count < 0) {
      if (errno != EAGAIN) break;
      std::this_thread::sleep_for(2ms);
      continue;
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
  return bytes;
}

// A worker over a real client connection and a backend reached through the
// VI connector stand-in, which allows "IOT.Test" to localhost:<backend port>.
class Worker_fixture : public ::testing::Test {
 public:
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    Signal_handler::m_action = Signal_handler::normal_operation;
    ASSERT_TRUE(connector.initialize_backend_connection());
    ::fcntl(link.server, F_SETFL, ::fcntl(link.server, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    connector.close_connection();
  }

  Client_worker make_worker(std::uint64_t incomplete_timeout_ms = 10000) {
    accept_time = calls.get_current_time();
    return Client_worker(poll_timeout_ms, calls, incomplete_timeout_ms, accept_time);
  }
  void start(Client_worker& worker, bool with_record = true) {
    Network_socket client_socket(link.server);
    link.server = -1;
    auto record = with_record ? std::make_shared<Client_diagnostic_data>() : nullptr;
    ASSERT_TRUE(worker.start(std::move(client_socket), record, connector, 1048576, 300, threads));
  }
  std::string target() const { return "localhost:" + std::to_string(backend_port); }
  // Base64 of "<oid>:pw".
  static std::string credentials(const std::string& oid) {
    return oid == "IOT.Test" ? "SU9ULlRlc3Q6cHc=" : "SU9ULk90aGVyOnB3";
  }

  testing::Allowed_backend allowed;
  testing::Log_capture log;
  System_calls calls;
  Https_backend_connector connector{calls};
  Worker_threads threads{std::chrono::seconds(2)};
  Tcp_pair link;
  int& backend_port = allowed.port;
  int& backend_listener = allowed.listener;
  int& closed_port = allowed.closed_port;
  std::int64_t accept_time = 0;
};

TEST_F(Worker_fixture, EachJudgementSendsItsOneReplyAndCloses) {
  struct Case {
    const char* name;
    std::function<std::string(Worker_fixture&)> request;
    std::string reply;
  };
  const std::vector<Case> cases{
      {"no credentials", [](Worker_fixture& f) { return connect_request(f.target(), ""); },
       "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"},
      {"not a CONNECT", [](Worker_fixture&) { return std::string("GET / HTTP/1.1\r\n\r\n"); },
       "HTTP/1.1 400 Bad Request\r\n\r\n"},
      {"unlisted operation",
       [](Worker_fixture& f) { return connect_request(f.target(), credentials("IOT.Other")); },
       "HTTP/1.1 401 Unauthorized\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tcp_pair fresh;
    std::swap(link.client, fresh.client);
    std::swap(link.server, fresh.server);
    ::fcntl(link.server, F_SETFL, ::fcntl(link.server, F_GETFL) | O_NONBLOCK);
    Client_worker worker = make_worker();
    ASSERT_NO_FATAL_FAILURE(start(worker));
    const std::string request = c.request(*this);
    ASSERT_EQ(::send(link.client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(read_until_end(link.client), c.reply);
    EXPECT_TRUE(edge_testing::eventually([&] { return !worker.thread_active(); }, 5s));
  }
}

TEST_F(Worker_fixture, UnreachableListedBackendGets500) {
  Client_worker worker = make_worker();
  ASSERT_NO_FATAL_FAILURE(start(worker));
  const std::string request = connect_request("localhost:" + std::to_string(closed_port), credentials("IOT.Test"));
  ::send(link.client, request.data(), request.size(), 0);
  EXPECT_EQ(read_until_end(link.client), "HTTP/1.1 500 Internal Server Error\r\n\r\n");
}

TEST_F(Worker_fixture, GrantedRequestGets200BeforeTheFirstRelayedByte) {
  Client_worker worker = make_worker();
  ASSERT_NO_FATAL_FAILURE(start(worker, false));
  const std::string request = connect_request(target(), credentials("IOT.Test"));
  ::send(link.client, request.data(), request.size(), 0);
  const int backend = ::accept(backend_listener, nullptr, nullptr);
  ASSERT_GE(backend, 0);
  ::send(backend, "hello", 5, 0);  // the backend speaks first
  std::string received;
  ASSERT_TRUE(edge_testing::eventually([&] {
    char chunk[256];
    const ssize_t count = ::recv(link.client, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (count > 0) received.append(chunk, static_cast<std::size_t>(count));
    return received.size() >= 24;
  }));
  EXPECT_EQ(received, "HTTP/1.1 200 OK\r\n\r\nhello");
  ::send(link.client, "ping", 4, 0);
  char answer[4] = {};
  ASSERT_EQ(::recv(backend, answer, sizeof(answer), MSG_WAITALL), 4);
  EXPECT_EQ(std::string(answer, 4), "ping");
  // Without a record: the two warnings, and the relay worked all the same.
  EXPECT_TRUE(log.contains("m_client_diag_data is nullptr before tunnel start"));
  EXPECT_TRUE(log.contains("Cannot provide data for bandwidth estimation!"));
  // Its own latest transfer moved past the accept time.
  EXPECT_GT(worker.get_time_point_latest_data_transfer(), accept_time);
  // The backend's FIN reaches the client; the tunnel ends when the client
  // closes too.
  ::close(backend);
  EXPECT_EQ(read_until_end(link.client), "");
  link.close_client();
  EXPECT_TRUE(edge_testing::eventually([&] { return !worker.thread_active(); }));
  EXPECT_TRUE(log.contains("m_client_diag_data is nullptr after tunnel end"));
}

TEST_F(Worker_fixture, ClientThatClosesWithoutRequestEndsItsWorkerAtOnce) {
  for (const std::uint64_t timeout_ms : {std::uint64_t{10000}, std::uint64_t{0}}) {
    SCOPED_TRACE(timeout_ms);
    Tcp_pair fresh;
    std::swap(link.client, fresh.client);
    std::swap(link.server, fresh.server);
    ::fcntl(link.server, F_SETFL, ::fcntl(link.server, F_GETFL) | O_NONBLOCK);
    Client_worker worker = make_worker(timeout_ms);
    ASSERT_NO_FATAL_FAILURE(start(worker));
    linger reset{1, 0};
    ::setsockopt(link.client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    link.close_client();
    const auto begin = Clock::now();
    EXPECT_TRUE(edge_testing::eventually([&] { return !worker.thread_active(); }, 5s));
    EXPECT_LT(Clock::now() - begin, 1s);
    EXPECT_TRUE(log.contains("Could not send HTTP 408 to the client."));
  }
}

TEST_F(Worker_fixture, HalfClosedClientStillGetsThe408) {
  Client_worker worker = make_worker(0);
  ASSERT_NO_FATAL_FAILURE(start(worker));
  ::shutdown(link.client, SHUT_WR);
  EXPECT_EQ(read_until_end(link.client), "HTTP/1.1 408 Request Timeout\r\n\r\n");
}

TEST_F(Worker_fixture, SilentClientGets408AfterTheTimeout) {
  Client_worker worker = make_worker(300);
  ASSERT_NO_FATAL_FAILURE(start(worker));
  const auto begin = Clock::now();
  EXPECT_EQ(read_until_end(link.client), "HTTP/1.1 408 Request Timeout\r\n\r\n");
  EXPECT_GE(Clock::now() - begin, 300ms);
}

// The time-out's reply cannot be sent (the layer refuses every send): the
// failure is logged and the worker still ends and closes the client.
TEST_F(Worker_fixture, FailedTimeoutReplyIsLoggedAndTheWorkerEnds) {
  struct Refusing_send : System_calls {
    ssize_t os_send(int, const char*, std::size_t, int) override { return error_value; }
  } refusing;
  Client_worker worker(poll_timeout_ms, refusing, 200, refusing.get_current_time());
  ASSERT_NO_FATAL_FAILURE(start(worker));
  EXPECT_EQ(read_until_end(link.client), "");
  EXPECT_TRUE(edge_testing::eventually([&] { return !worker.thread_active(); }, 5s));
  EXPECT_TRUE(log.contains("Could not send HTTP 408 to the client."));
}

TEST_F(Worker_fixture, WorkerDestroyedWhileWaitingForSilentClientEndsWithinAPoll) {
  auto worker = std::make_unique<Client_worker>(make_worker(0));
  ASSERT_NO_FATAL_FAILURE(start(*worker));
  ASSERT_TRUE(worker->thread_active());
  const auto begin = Clock::now();
  worker.reset();
  // The silent client is never timed out (0): without its wake-up the worker
  // would wait for good. The bound leaves room for a loaded machine.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(2));
  EXPECT_EQ(read_until_end(link.client, 1s), "");  // no reply, just the close
}

TEST_F(Worker_fixture, SuspendEndsTheRelayWithinAPoll) {
  Client_worker worker = make_worker();
  ASSERT_NO_FATAL_FAILURE(start(worker));
  const std::string request = connect_request(target(), credentials("IOT.Test"));
  ::send(link.client, request.data(), request.size(), 0);
  const int backend = ::accept(backend_listener, nullptr, nullptr);
  ASSERT_TRUE(log.waitFor("Starting https tunnel for client.", 5s));
  Signal_handler::m_action = Signal_handler::suspend;
  EXPECT_TRUE(edge_testing::eventually([&] { return !worker.thread_active(); }, 1s));
  Signal_handler::m_action = Signal_handler::normal_operation;
  ::close(backend);
}

}  // namespace
}  // namespace tunnel_gate
