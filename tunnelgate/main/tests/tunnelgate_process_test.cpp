// The tunnelgate program as a process: start-up, curl through it to real
// servers, refusals, and its end on SIGTERM.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/health_connector/health_connector.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/ipv6_loopback.h"
#include "testing/notify_socket.h"
#include "testing/process_usage.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::ChildProcess;

// Bytes that change from position to position, so a dropped, repeated or reordered block fails a
// byte compare. For example, i = 2 gives 262 & 0xff = 6. The i / 4093 term shifts the 256-byte
// cycle every 4093 bytes so long runs do not repeat exactly.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
  return bytes;
}

// One python http.server for the whole program, serving a 64 MiB file.
class Web_server {
 public:
  // The file is written before the server starts, and the constructor returns only once a TCP
  // connect succeeds, allowing up to 10 s.
  Web_server() : m_port(edge_testing::freeLoopbackPort()) {
    std::ofstream(m_dir.file("big.bin"), std::ios::binary) << m_content;
    m_process = std::make_unique<ChildProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{"-m", "http.server", "--bind", "127.0.0.1", "--directory", m_dir.path().string(),
                                 std::to_string(m_port)},
        std::map<std::string, std::string>{}, m_dir.file("http.txt"));
    edge_testing::eventually(
        [&] {
          const int fd = edge_testing::connectTo("127.0.0.1", m_port);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        },
        10s);
  }
  int port() const { return m_port; }
  const std::string& content() const { return m_content; }

 private:
  // Declaration order matters: m_dir and m_content exist before the constructor body writes the
  // file, and m_process is destroyed first, before the directory it serves.
  edge_testing::TempDir m_dir{"tgweb"};
  int m_port;
  // 64 << 20 is 67108864 bytes, kept in memory to compare against each download.
  const std::string m_content = pattern(64 << 20);
  std::unique_ptr<ChildProcess> m_process;
};

class Tunnelgate_process : public ::testing::Test {
 public:
  // One server for the whole suite, created before the first test and deleted after the last.
  static void SetUpTestSuite() { web = new Web_server(); }
  static void TearDownTestSuite() {
    delete web;
    web = nullptr;
  }

  // Every test gets a fresh health connector on an OS-chosen port and a notify socket for READY=1.
  // It also gets a port that nothing listens on and an environment that points tunnelgate's log,
  // notify socket, VI config and gRPC targets into this test's directory.
  void SetUp() override {
    ASSERT_TRUE(health.start("127.0.0.1:0"));
    notify = std::make_unique<edge_testing::NotifySocket>(dir.file("notify.sock"));
    // Free when chosen and never bound by the test, so connecting to it is expected to fail.
    closed_port = edge_testing::freeLoopbackPort();
    write_vi_config("started");
    environment = {{"ARA_LOG_FILE", log_file()},
                   {"NOTIFY_SOCKET", dir.file("notify.sock")},
                   {"VI_CONNECTOR_CONFIG", dir.file("vi.json")},
                   {"TG_HEALTH_CONNECTOR_TARGET", health.address()},
                   {"TG_DIAGNOSTICS_TARGET", edge_testing::freeLoopbackEndpoint()}};
  }
  void TearDown() override { health.stop(); }

  // Both socket entries name IOT.Test: one points at the web server and one at the closed port.
  // session goes into session.start, "started" normally and "refused" for the failure case.
  void write_vi_config(const std::string& session) {
    std::ofstream(dir.file("vi.json")) << R"({"session": {"start": ")" << session << R"("}, "sockets": [)"
                                       << R"({"operation": "IOT.Test", "host": "localhost", "port": )" << web->port()
                                       << R"(}, {"operation": "IOT.Test", "host": "localhost", "port": )"
                                       << closed_port << "}]}";
  }
  std::string log_file() const { return dir.file("ara.log"); }
  std::string log() const { return edge_testing::readFile(log_file()); }

  // Every run listens on the fixture's port, given first through -l, ahead of the test's own
  // arguments.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {"-l", std::to_string(port)});
    return std::make_unique<ChildProcess>(TUNNELGATE_BINARY, arguments, environment, dir.file("tunnelgate.txt"));
  }
  // True only if the first datagram within 15 s is exactly READY=1; a timeout yields "" and so
  // false.
  bool ready() { return notify->receive(15s).value_or("") == "READY=1"; }

  // curl's answer: "<http code>|<CONNECT code>".
  std::string curl(const std::vector<std::string>& extra, const std::string& url, const std::string& body_file) {
    // --proxytunnel makes curl send CONNECT even for http URLs, and -w reports both codes. An
    // http_code of 000 means no response came through the tunnel, so "000|407" is a refused
    // CONNECT. -m 60 bounds each transfer.
    std::vector<std::string> arguments{"-s", "-o", body_file, "-w", "%{http_code}|%{http_connect}", "--proxy",
                                       "http://[::1]:" + std::to_string(port), "--proxytunnel", "-m", "60"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(url);
    const std::string output = dir.file("curl.txt");
    ChildProcess process("/usr/bin/curl", arguments, {}, output);
    // Waits longer than curl's own 60 s limit, so curl ends first.
    process.waitForExit(90s);
    return edge_testing::readFile(output);
  }

  static Web_server* web;
  edge_testing::TempDir dir{"tgp"};
  sim::HealthConnector health;
  std::unique_ptr<edge_testing::NotifySocket> notify;
  std::map<std::string, std::string> environment;
  int port = edge_testing::freeLoopbackPort();
  int closed_port = 0;
};

Web_server* Tunnelgate_process::web = nullptr;

// Readiness is awaited before the log is checked, and the health stream must open and register
// under the expected name before SIGTERM must give exit 0.
TEST_F(Tunnelgate_process, StartsReportsReadyRegistersAndEndsOnSigterm) {
  auto process = start();
  ASSERT_TRUE(ready()) << log();
  // The log stand-in writes its lines a moment after they were logged.
  for (const std::string& line : std::vector<std::string>{
           "Welcome to tunnelgate.", "Using configuration: port: " + std::to_string(port),
           "Opening tunnelgate port on IP ::1, on port " + std::to_string(port) + " success",
           std::string("Application tunnelgate Boot Completed")}) {
    // Each line gets its own 5 s wait.
    EXPECT_TRUE(edge_testing::waitForText(log_file(), line, 5s)) << line << "\n" << log();
  }
  ASSERT_TRUE(health.waitForStreams(1, 10s));
  EXPECT_TRUE(edge_testing::eventually([&] { return health.registration(0).value_or("") == "vexa_tunnelgate"; }));
  process->signal(SIGTERM);
  EXPECT_EQ(process->waitForExit(10s), 0);
}

TEST_F(Tunnelgate_process, StartUpFailuresExitWithTheirCodeAndNoReadiness) {
  struct Case {
    const char* name;
    std::function<void(Tunnelgate_process&)> arrange;
    int code;
  };
  // The test expects a refused VI session to end with 60, and an IPv4 listen host with 65, the
  // same code as a port already in use.
  const std::vector<Case> cases{
      {"VI session refused", [](Tunnelgate_process& t) { t.write_vi_config("refused"); }, 60},
      {"IPv4 listen host", [](Tunnelgate_process& t) { t.environment["TG_LISTEN_HOST"] = "127.0.0.1"; }, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(*this);
    auto process = start();
    EXPECT_EQ(process->waitForExit(20s), c.code);
    // A short wait is enough, since the process has already exited.
    EXPECT_FALSE(notify->receive(100ms).has_value());
    // Restoring the environment and the VI config lets the next case start from the working
    // set-up.
    environment.erase("TG_LISTEN_HOST");
    write_vi_config("started");
  }
}

TEST_F(Tunnelgate_process, PortInUseExits65) {
  // The port is bound and listened on over IPv6 loopback first, so tunnelgate's own bind there
  // fails; fd is closed only after tunnelgate exits, so it stays held throughout.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto process = start();
  EXPECT_EQ(process->waitForExit(20s), 65);
  ::close(fd);
}

TEST_F(Tunnelgate_process, CurlThroughTheProxy) {
  auto process = start();
  ASSERT_TRUE(ready()) << log();
  const std::string web_url = "http://localhost:" + std::to_string(web->port()) + "/big.bin";
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string url;
    std::string answer;
  };
  // Expected outcomes: the full download through the tunnel; 401 for an operation the VI config
  // does not list; 407 without credentials; 400 for an IPv4 literal target; 500 when the backend
  // port refuses the connection.
  const std::vector<Case> cases{
      {"64 MiB download", {"--proxy-user", "IOT.Test:pw"}, web_url, "200|200"},
      {"unlisted operation", {"--proxy-user", "IOT.Other:pw"}, web_url, "000|401"},
      {"no credentials", {}, web_url, "000|407"},
      {"IPv4 literal target",
       {"--proxy-user", "IOT.Test:pw"},
       "http://127.0.0.1:" + std::to_string(web->port()) + "/big.bin",
       "000|400"},
      {"closed backend port",
       {"--proxy-user", "IOT.Test:pw"},
       "http://localhost:" + std::to_string(closed_port) + "/",
       "000|500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body file is removed before each case, so a refused case cannot leave an earlier
    // download in place.
    const std::string body = dir.file("body.bin");
    ::unlink(body.c_str());
    EXPECT_EQ(curl(c.extra, c.url, body), c.answer);
    if (c.answer == "200|200") {
      // Only a granted tunnel delivers a body to compare.
      EXPECT_TRUE(edge_testing::readFile(body) == web->content());
    }
  }

  // A target with a user part passes the request-line scan; the VI connector
  // refuses it, and no line shows the user part.
  const int fd = edge_testing::connectToIpv6Loopback(port);
  ASSERT_GE(fd, 0);
  // The target and Host both carry a user part, and the request carries a Proxy-Authorization
  // header.
  const std::string request = "CONNECT tok@example.com:443 HTTP/1.1\r\nHost: tok@example.com:443\r\n"
                              "Proxy-Authorization: Basic SU9ULlRlc3Q6cHc=\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  const std::string unauthorized = "HTTP/1.1 401 Unauthorized\r\n\r\n";
  std::string answer(unauthorized.size(), '\0');
  // MSG_WAITALL reads exactly the length of the expected reply; a failed recv gives -1, clamped to
  // an empty answer.
  answer.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(fd, answer.data(), answer.size(), MSG_WAITALL))));
  ::close(fd);
  EXPECT_EQ(answer, unauthorized);
  // The logs show the host without its user part.
  for (const char* line : {"Got address: example.com",
                           "Trying to connect to backend with: oid: IOT.Test, address: example.com, port: 443"}) {
    EXPECT_TRUE(edge_testing::waitForText(log_file(), line, 10s)) << line;
  }

  process->signal(SIGTERM);
  EXPECT_EQ(process->waitForExit(10s), 0);
  // Checked after exit so the log is complete: neither credential form nor the user part may
  // appear in any line.
  EXPECT_EQ(log().find("SU9ULlRlc3Q6cHc="), std::string::npos);  // base64 of IOT.Test:pw
  EXPECT_EQ(log().find("IOT.Test:pw"), std::string::npos);
  std::istringstream lines(log());
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("tok@"), std::string::npos) << line;
  }
}

// A silent client mid-request with no incomplete-connection time-out: the
// worker still ends when the process does, within the two-second client
// time-out (the bound leaves room for a loaded machine).
TEST_F(Tunnelgate_process, SigtermWithASilentClientAndNoRequestTimeout) {
  // -n 0 turns off the incomplete-connection time-out; the connection then sends nothing at all.
  auto process = start({"-n", "0"});
  ASSERT_TRUE(ready()) << log();
  const int silent = edge_testing::connectToIpv6Loopback(port);
  ASSERT_GE(silent, 0);
  ASSERT_TRUE(edge_testing::waitForText(log_file(), "New client added with socket fd", 10s));
  const auto begin = std::chrono::steady_clock::now();
  process->signal(SIGTERM);
  EXPECT_EQ(process->waitForExit(10s), 0);
  // The exit must come well before the 10 s wait, within 5 s of the signal.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  ::close(silent);
}

TEST_F(Tunnelgate_process, ConnectionWhileSuspendedIsClosedWithoutReplyAndKonResumes) {
  auto process = start();
  ASSERT_TRUE(ready()) << log();
  ASSERT_TRUE(health.waitForStreams(1, 10s));
  ASSERT_TRUE(health.sendStateChange(1));  // KOFF
  // Both lines must appear before the connect, so it lands while tunnelgate is suspended.
  ASSERT_TRUE(edge_testing::waitForText(log_file(), "All client threads terminated", 10s));
  ASSERT_TRUE(edge_testing::waitForText(log_file(), "Waiting for 'Resume operation' ...", 10s));
  const int refused = edge_testing::connectToIpv6Loopback(port);
  char byte = 0;
  // recv returning 0 means an orderly close with no bytes sent.
  EXPECT_EQ(::recv(refused, &byte, 1, 0), 0);  // closed, no reply
  ::close(refused);
  ASSERT_TRUE(health.sendStateChange(2));  // KON
  ASSERT_TRUE(edge_testing::waitForText(log_file(), "Start accepting clients again.", 10s));
  const std::string body = dir.file("body.bin");
  // A working download after KON shows the tunnel serves again.
  EXPECT_EQ(curl({"--proxy-user", "IOT.Test:pw"}, "http://localhost:" + std::to_string(web->port()) + "/", body),
            "200|200");
  process->signal(SIGTERM);
  EXPECT_EQ(process->waitForExit(10s), 0);
}

// Clients that reset mid-download, and one that sends a single byte: each
// ends only its own connection; the process lives (no SIGPIPE) and returns to
// its idle count of sockets and pipes.
TEST_F(Tunnelgate_process, HostileClientsEndOnlyTheirOwnConnection) {
  auto process = start();
  ASSERT_TRUE(ready()) << log();
  ASSERT_TRUE(health.waitForStreams(1, 10s));
  // A reconnection socket of a gRPC client open now makes this one higher,
  // never lower.
  const std::size_t idle = edge_testing::socketAndPipeDescriptors(process->pid());
  for (int round = 0; round < 3; ++round) {
    const int fd = edge_testing::connectToIpv6Loopback(port);
    const std::string request = "CONNECT localhost:" + std::to_string(web->port()) +
                                " HTTP/1.1\r\nHost: localhost:" + std::to_string(web->port()) +
                                "\r\nProxy-Authorization: Basic SU9ULlRlc3Q6cHc=\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char ok[19];
    // The test expects the grant reply to be exactly 19 bytes, read in full before the GET is
    // sent.
    ASSERT_EQ(::recv(fd, ok, sizeof(ok), MSG_WAITALL), 19);
    const std::string get = "GET /big.bin HTTP/1.0\r\n\r\n";
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    char chunk[65536];
    std::size_t received = 0;
    // Stops after 1 MiB of the 64 MiB file, leaving most of it still in flight.
    while (received < (1u << 20)) {
      const ssize_t count = ::recv(fd, chunk, sizeof(chunk), 0);
      if (count <= 0) break;
      received += static_cast<std::size_t>(count);
    }
    EXPECT_GE(received, 1u << 20);
    // Linger on with a zero timeout makes close send a reset instead of a normal close while data
    // is still flowing.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(fd);
  }
  const int one_byte = edge_testing::connectToIpv6Loopback(port);
  ::send(one_byte, "C", 1, 0);
  char reply[64] = {};
  // MSG_WAITALL asks for 64 bytes, so recv returns once tunnelgate closes after its shorter 400
  // reply.
  EXPECT_EQ(std::string(reply, static_cast<std::size_t>(std::max<ssize_t>(0, ::recv(one_byte, reply, sizeof(reply),
                                                                                     MSG_WAITALL)))),
            "HTTP/1.1 400 Bad Request\r\n\r\n");
  ::close(one_byte);
  const std::string body = dir.file("body.bin");
  // A full, byte-exact download after the hostile clients shows the process still serves.
  EXPECT_EQ(curl({"--proxy-user", "IOT.Test:pw"}, "http://localhost:" + std::to_string(web->port()) + "/big.bin", body),
            "200|200");
  EXPECT_TRUE(edge_testing::readFile(body) == web->content());
  std::string targets;
  // Closed connections may take a moment to release their descriptors, so the count may fall back
  // to the baseline within 10 s. On failure the descriptor targets are printed.
  EXPECT_TRUE(edge_testing::eventually(
      [&] { return edge_testing::socketAndPipeDescriptors(process->pid()) <= idle; }, 10s))
      << edge_testing::socketAndPipeDescriptors(process->pid(), &targets) << " sockets and pipes, " << idle
      << " when idle:\n" << targets;
  process->signal(SIGTERM);
  EXPECT_EQ(process->waitForExit(10s), 0);
}

}  // namespace
