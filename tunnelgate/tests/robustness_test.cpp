// The tunnelgate program against hostile, broken and greedy clients and
// backends: each case also shows that the proxy still serves and that its
// descriptor and thread counts return to their idle values.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/health_connector/health_connector.h"
#include "testing/eventually.h"
#include "testing/ipv6_loopback.h"
#include "testing/process_usage.h"
#include "tunnelgate/core/worker_threads.h"
#include "tunnelgate/tests/scripted_backend.h"
#include "tunnelgate/tests/tunnel_client.h"
#include "tunnelgate/tests/tunnelgate_run.h"

namespace tunnel_gate::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The threads that serve clients. gRPC's threads are left out: its clients
// start timer and executor threads when they choose, also in an idle process.
std::size_t worker_threads(pid_t pid) { return edge_testing::threadsNamed(pid, Worker_threads::thread_name); }

// VmSize: every thread stack that is still mapped counts in full.
long virtual_size_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return 0;
}

// The proxy's answer up to its blank line, or what came before the limit
// passed or the connection ended.
std::string answer_within(int fd, std::chrono::milliseconds limit) {
  std::string answer;
  const auto end = Clock::now() + limit;
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    pollfd entry{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) != 1) break;
    char chunk[256];
    const ssize_t count = ::recv(fd, chunk, sizeof chunk, 0);
    if (count <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(count));
  }
  return answer;
}

// A connection that has sent these bytes, -1 when that failed.
int connect_and_send(int port, const std::string& bytes) {
  const int fd = edge_testing::connectToIpv6Loopback(port);
  if (fd >= 0 && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends to a socket without pause on a thread of its own, until sending
// fails or the chatter goes.
class Chatter {
 public:
  explicit Chatter(int fd)
      : m_thread([this, fd] {
          const std::string bytes = pattern(64 << 10);
          while (!m_stop) {
            pollfd entry{fd, POLLOUT, 0};
            if (::poll(&entry, 1, 50) < 0 || (entry.revents & (POLLERR | POLLHUP)) != 0) break;
            if ((entry.revents & POLLOUT) != 0 &&
                ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
              break;
            }
          }
        }) {}
  ~Chatter() {
    m_stop = true;
    m_thread.join();
  }
  Chatter(const Chatter&) = delete;
  Chatter& operator=(const Chatter&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class Tunnelgate_robustness : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    backend = new Scripted_backend();
    slow_backend = new Scripted_backend(4096);
  }
  static void TearDownTestSuite() {
    delete slow_backend;
    slow_backend = nullptr;
    delete backend;
    backend = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(health.start("127.0.0.1:0")); }
  void TearDown() override {
    run.reset();
    health.stop();
  }

  // Starts tunnelgate and notes its descriptor count once it is settled.
  void start(const std::vector<std::string>& arguments = {}) {
    run.reset();
    const std::size_t streams = health.streamCount();
    run = std::make_unique<Tunnelgate_run>(std::vector<int>{backend->port(), slow_backend->port()}, health.address(),
                                           arguments);
    ASSERT_TRUE(run->ready()) << run->report();
    ASSERT_TRUE(health.waitForStreams(streams + 1, 10s));
    ASSERT_TRUE(run->wait_for_log("Waiting for new client ..."));
    idle_descriptors = edge_testing::socketAndPipeDescriptors(run->pid());
    idle_threads = worker_threads(run->pid());
  }
  std::unique_ptr<Tunnel_client> client(int receive_buffer = 0) const {
    return std::make_unique<Tunnel_client>(run->port(), backend->port(), receive_buffer);
  }
  // A client that the proxy served within the limit, else the last refused.
  std::unique_ptr<Tunnel_client> granted_client(std::chrono::milliseconds limit, int receive_buffer = 0) const {
    std::unique_ptr<Tunnel_client> next;
    edge_testing::eventually(
        [&] {
          next = client(receive_buffer);
          return next->granted();
        },
        limit);
    return next;
  }

  // A fresh tunnel still downloads whole, and every descriptor and worker
  // thread of the earlier connections is gone again.
  void expect_serving_and_idle() {
    // With one client allowed, the slot of a tunnel that has just ended is
    // free once its worker has returned.
    const auto fresh = granted_client(5s);
    ASSERT_TRUE(fresh->granted()) << fresh->answer();
    ASSERT_TRUE(fresh->send_all("send 65536\n"));
    EXPECT_TRUE(fresh->receive_until_end() == pattern(65536));
    fresh->shut_write();
    std::string targets;
    EXPECT_TRUE(edge_testing::eventually(
        [&] { return edge_testing::socketAndPipeDescriptors(run->pid()) <= idle_descriptors; }, 10s))
        << edge_testing::socketAndPipeDescriptors(run->pid(), &targets) << " sockets and pipes, " << idle_descriptors
        << " when idle:\n" << targets;
    EXPECT_TRUE(edge_testing::eventually([&] { return worker_threads(run->pid()) <= idle_threads; }, 10s))
        << worker_threads(run->pid()) << " worker threads, " << idle_threads << " when idle";
  }

  // Waits until the backend's senders, having sent more than `start`, have
  // handed nothing more to the kernel for a while: the proxy holds back what
  // its client does not read. Answers what was sent beyond `start`.
  static std::size_t sent_once_stalled(std::size_t start) {
    std::size_t before = backend->sent();
    for (const auto end = Clock::now() + 20s; Clock::now() < end;) {
      std::this_thread::sleep_for(300ms);
      const std::size_t now = backend->sent();
      if (now == before && now > start) break;
      before = now;
    }
    return backend->sent() - start;
  }

  static Scripted_backend* backend;
  static Scripted_backend* slow_backend;  // every connection with a 4 KiB window
  sim::HealthConnector health;
  std::unique_ptr<Tunnelgate_run> run;
  std::size_t idle_descriptors = 0;
  std::size_t idle_threads = 0;
};

Scripted_backend* Tunnelgate_robustness::backend = nullptr;
Scripted_backend* Tunnelgate_robustness::slow_backend = nullptr;

// Slow and silent clients: a silent one gets 408 once the incomplete-
// connection time-out has passed; the first receive is judged, so a single
// byte gets 400 at once; one that closes without a request frees its worker
// even with no time-out at all.
TEST_F(Tunnelgate_robustness, IncompleteRequests) {
  struct Case {
    const char* name;
    const char* timeout_ms;
    std::string sent;  // "close": closes instead
    std::string answer;
    std::chrono::milliseconds at_least;
  };
  const std::vector<Case> cases{
      {"silent", "300", "", "HTTP/1.1 408 Request Timeout\r\n\r\n", 300ms},
      {"one byte", "300", "C", "HTTP/1.1 400 Bad Request\r\n\r\n", 0ms},
      {"closes at once", "0", "close", "", 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({"-n", c.timeout_ms});
    const int fd = edge_testing::connectToIpv6Loopback(run->port());
    ASSERT_GE(fd, 0);
    const auto begin = Clock::now();
    if (c.sent == "close") {
      ::close(fd);
    } else {
      ::send(fd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL);
      std::string answer(128, '\0');
      const ssize_t count = ::recv(fd, answer.data(), answer.size(), MSG_WAITALL);  // until the proxy closes
      answer.resize(static_cast<std::size_t>(std::max<ssize_t>(count, 0)));
      EXPECT_EQ(answer, c.answer);
      EXPECT_GE(Clock::now() - begin, c.at_least);
      EXPECT_LT(Clock::now() - begin, c.at_least + 3s);
      ::close(fd);
    }
    ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
  }
}

// A half-close passes through: every byte sent before it arrives, then both
// connections close.
TEST_F(Tunnelgate_robustness, HalfCloseDeliversEveryByte) {
  start();
  const std::string upload = pattern(8 << 20);
  {
    SCOPED_TRACE("client shuts its write side after the request body");
    const auto uploader = client();
    ASSERT_TRUE(uploader->granted());
    const std::size_t sunk_before = backend->sunk().size();
    ASSERT_TRUE(uploader->send_all("sink\n" + upload));
    uploader->shut_write();
    ASSERT_TRUE(backend->wait_for_sunk(sunk_before + 1));
    const Sunk sunk = backend->sunk().back();
    EXPECT_TRUE(sunk.bytes == upload) << sunk.bytes.size() << " bytes arrived";
    EXPECT_FALSE(sunk.reset);
    EXPECT_TRUE(uploader->closed_within(10s));
  }
  for (const bool client_keeps_sending : {false, true}) {
    SCOPED_TRACE(client_keeps_sending ? "backend's FIN while the client keeps sending" : "backend's FIN");
    const auto downloader = client();
    ASSERT_TRUE(downloader->granted());
    ASSERT_TRUE(downloader->send_all("send 8388608\n"));
    std::optional<Chatter> chatter;
    if (client_keeps_sending) chatter.emplace(downloader->fd());
    bool reset = false;
    const std::string received = downloader->receive_until_end(&reset);
    chatter.reset();
    EXPECT_EQ(received.size(), std::size_t{8 << 20});
    EXPECT_TRUE(received == pattern(8 << 20));
    EXPECT_FALSE(reset);
  }
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// A backend's end reaches a client that reads late through a small window
// only after every byte of the reply, and as what it was: a reset that comes
// once the proxy's kernel holds the whole reply as a reset, a FIN as a clean
// end of stream.
TEST_F(Tunnelgate_robustness, BackendEndReachesASlowClientAfterTheWholeReply) {
  start({"-c", "1", "-i", "30"});
  struct Case {
    const char* command;
    bool reset;
    int rounds;
  };
  const std::string reply = pattern(8 << 20);
  for (const Case& c : {Case{"send_reset", true, 5}, Case{"send", false, 1}}) {
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(std::string(c.command) + ", round " + std::to_string(round));
      // The one slot is free again once the worker of the round before has
      // returned, which may come after its client has seen the end.
      const auto slow = granted_client(5s, 4096);
      ASSERT_TRUE(slow->granted()) << slow->answer();
      const std::size_t start = backend->sent();
      ASSERT_TRUE(slow->send_all(std::string(c.command) + " " + std::to_string(reply.size()) + "\n"));
      sent_once_stalled(start);  // the reply piles up in the proxy
      bool reset = false;
      const std::string received = slow->receive_until_end(&reset);
      EXPECT_EQ(received.size(), reply.size());
      EXPECT_TRUE(received == reply);
      EXPECT_EQ(reset, c.reset);
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// A backend that refuses an upload: it reads nothing, replies, and closes
// once the proxy has acknowledged the whole reply, so that its kernel resets
// the connection over the unread upload. The client, which reads late
// through a small window and keeps uploading meanwhile, still gets every
// byte of the reply before the end.
TEST_F(Tunnelgate_robustness, RefusedUploadStillDeliversTheWholeReply) {
  start({"-c", "4", "-i", "30"});
  const std::string reply = pattern(8 << 20);
  int whole = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Tunnel_client slow(run->port(), backend->port(), 4096);
    ASSERT_TRUE(slow.granted()) << slow.answer();
    const std::size_t start = backend->sent();
    ASSERT_TRUE(slow.send_all("send_reset " + std::to_string(reply.size()) + "\n"));
    std::optional<Chatter> upload(std::in_place, slow.fd());
    sent_once_stalled(start);  // the reply piles up in the proxy
    const std::string received = slow.receive_until_end();
    upload.reset();
    EXPECT_EQ(received.size(), reply.size());
    EXPECT_TRUE(received == reply);
    whole += received == reply ? 1 : 0;
  }
  EXPECT_EQ(whole, 8) << "rounds that got the whole reply";
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// A client that half-closes, waits until the proxy has acknowledged its
// upload and resets, before its backend, reading late through a small window,
// half-closes too: the backend's end does not cut what the proxy still holds
// for it, and it gets every byte.
TEST_F(Tunnelgate_robustness, ClientResetAfterHalfCloseStillDeliversTheUpload) {
  start();
  const std::string upload = pattern(64 << 10);
  const std::string client_reset = "Resetting connection to tunnelgate on IP ::1, on port " + std::to_string(run->port());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Tunnel_client uploader(run->port(), slow_backend->port());
    ASSERT_TRUE(uploader.granted()) << uploader.answer();
    const std::size_t sunk_before = slow_backend->sunk().size();
    const int holding = slow_backend->holding();
    ASSERT_TRUE(uploader.send_all("late_sink\n" + upload));
    uploader.shut_write();
    ASSERT_TRUE(edge_testing::eventually([&] { return slow_backend->holding() == holding + 1; }, 10s));
    ASSERT_TRUE(wait_until_acknowledged(uploader.fd(), 10s));
    const std::size_t resets = occurrences(run->log(), client_reset);
    uploader.reset();
    ASSERT_TRUE(edge_testing::eventually([&] { return occurrences(run->log(), client_reset) > resets; }, 10s))
        << "the proxy did not take the client's reset";
    slow_backend->release_held();
    ASSERT_TRUE(slow_backend->wait_for_sunk(sunk_before + 1));
    const Sunk sunk = slow_backend->sunk().back();
    EXPECT_EQ(sunk.bytes.size(), upload.size());
    EXPECT_TRUE(sunk.bytes == upload);
  }
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// A client that resets once its upload is acknowledged: the backend gets
// every byte and then the reset, not a clean end as if the upload were whole.
TEST_F(Tunnelgate_robustness, ClientResetReachesTheBackendAfterEveryByte) {
  start();
  const auto uploader = client();
  ASSERT_TRUE(uploader->granted());
  const std::size_t sunk_before = backend->sunk().size();
  const std::string upload = pattern(64 << 10);
  ASSERT_TRUE(uploader->send_all("sink\n" + upload));
  ASSERT_TRUE(wait_until_acknowledged(uploader->fd(), 10s));
  uploader->reset();
  ASSERT_TRUE(backend->wait_for_sunk(sunk_before + 1));
  const Sunk sunk = backend->sunk().back();
  EXPECT_TRUE(sunk.bytes == upload) << sunk.bytes.size() << " bytes arrived";
  EXPECT_TRUE(sunk.reset);
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// A client that half-closes and then resets while its backend stays silent:
// the reset ends the tunnel at once, so with one client allowed the next one
// is served long before the idle time-out.
TEST_F(Tunnelgate_robustness, ResetAfterHalfCloseFreesTheSlotAtOnce) {
  start({"-c", "1", "-i", "30"});
  auto leaving = client();
  ASSERT_TRUE(leaving->granted());
  ASSERT_TRUE(leaving->send_all("hold\n"));
  const int holding = backend->holding();
  leaving->shut_write();
  // The proxy has read the end of stream: it reached the backend.
  ASSERT_TRUE(edge_testing::eventually([&] { return backend->holding() == holding + 1; }, 10s));
  leaving->reset();
  EXPECT_TRUE(granted_client(5s)->granted()) << "the slot stayed taken";
  backend->release_held();
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// A reset on either side ends that tunnel only: the process lives (no
// SIGPIPE) and a tunnel running beside it stays byte-exact.
TEST_F(Tunnelgate_robustness, ResetEndsOnlyItsTunnel) {
  start();
  const auto neighbour = client();
  ASSERT_TRUE(neighbour->granted());
  ASSERT_TRUE(neighbour->send_all("echo\n"));
  const std::string chunk = pattern(256 << 10);
  std::atomic<bool> neighbour_whole{true};
  std::atomic<bool> stop{false};
  std::thread echoing([&] {
    while (!stop && neighbour_whole) {
      neighbour_whole = neighbour->send_all(chunk) && neighbour->receive(chunk.size()) == chunk;
    }
  });
  {
    SCOPED_TRACE("backend resets mid-upload");
    const auto uploader = client();
    ASSERT_TRUE(uploader->granted());
    ASSERT_TRUE(uploader->send_all("reset 1048576\n"));
    std::thread sending([&] { uploader->send_all(pattern(4 << 20)); });  // fails once the tunnel is gone
    EXPECT_TRUE(uploader->closed_within(10s));
    uploader->shut_write();
    sending.join();
  }
  {
    SCOPED_TRACE("client resets mid-download");
    auto downloader = client();
    ASSERT_TRUE(downloader->granted());
    ASSERT_TRUE(downloader->send_all("send 67108864\n"));
    EXPECT_EQ(downloader->receive(1 << 20).size(), std::size_t{1 << 20});
    downloader->reset();
  }
  stop = true;
  echoing.join();
  EXPECT_TRUE(neighbour_whole);
  neighbour->shut_write();
  EXPECT_TRUE(neighbour->receive_until_end().empty());
  EXPECT_FALSE(run->process().waitForExit(0ms).has_value());
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// A client that never reads while its backend sends 100 MiB: the proxy holds
// no more than its pipes, and other tunnels are unaffected.
TEST_F(Tunnelgate_robustness, ClientThatNeverReadsCostsOnlyPipeRoom) {
  start();
  const long resident_before = edge_testing::processUsage(run->pid()).residentKb;
  const auto stalled = client();
  ASSERT_TRUE(stalled->granted());
  const std::size_t start = backend->sent();
  ASSERT_TRUE(stalled->send_all("send 104857600\n"));
  const std::size_t sent = sent_once_stalled(start);
  EXPECT_LT(sent, std::size_t{100} << 20);
  const auto other = client();
  ASSERT_TRUE(other->granted());
  ASSERT_TRUE(other->send_all("send 8388608\n"));
  EXPECT_TRUE(other->receive_until_end() == pattern(8 << 20));
  const long growth_kb = edge_testing::processUsage(run->pid()).residentKb - resident_before;
  EXPECT_LT(growth_kb, 64 << 10) << "resident memory grew by " << growth_kb << " kB";
}

// With one client allowed and one second of idle time-out, a client whose
// tunnel is stuck (it never reads) is evicted by the next one, which is served.
TEST_F(Tunnelgate_robustness, StuckClientIsEvictedOnceIdle) {
  start({"-c", "1", "-i", "1"});
  const auto stalled = client();
  ASSERT_TRUE(stalled->granted());
  const std::size_t start = backend->sent();
  ASSERT_TRUE(stalled->send_all("send 104857600\n"));
  sent_once_stalled(start);
  std::unique_ptr<Tunnel_client> next;
  ASSERT_TRUE(edge_testing::eventually(
      [&] {
        next = client();
        return next->granted();  // 503 until the stuck one has been idle for a second
      },
      15s));
  ASSERT_TRUE(run->wait_for_log("Removing oldest idle client."));
  ASSERT_TRUE(next->send_all("send 1048576\n"));
  EXPECT_TRUE(next->receive_until_end() == pattern(1 << 20));
  EXPECT_LT(stalled->receive_until_end().size(), std::size_t{100} << 20);  // closed, not finished
}

// At the client limit a further client gets 503 and is closed; the busy
// ones go on undisturbed.
TEST_F(Tunnelgate_robustness, ClientBeyondTheLimitGets503) {
  start({"-c", "2"});
  const std::string chunk = pattern(64 << 10);
  std::vector<std::unique_ptr<Tunnel_client>> busy;
  for (int i = 0; i < 2; ++i) {
    busy.push_back(client());
    ASSERT_TRUE(busy.back()->granted());
    ASSERT_TRUE(busy.back()->send_all("echo\n" + chunk));
    ASSERT_TRUE(busy.back()->receive(chunk.size()) == chunk);
  }
  const auto third = client();
  EXPECT_EQ(third->answer(), "HTTP/1.1 503 Too many clients\r\n\r\n");
  EXPECT_TRUE(third->closed_within(5s));
  for (const auto& one : busy) {
    ASSERT_TRUE(one->send_all(chunk));
    EXPECT_TRUE(one->receive(chunk.size()) == chunk);
    one->shut_write();
    EXPECT_TRUE(one->receive_until_end().empty());
  }
}

// Two hundred clients at once against the largest limit, each echoing 1 MiB:
// each gets its whole echo or a 503; nothing hangs, is cut short or reset
// after a 200, and the backend never sees more than fifty tunnels.
TEST_F(Tunnelgate_robustness, TwoHundredClientsAgainstFifty) {
  start({"-c", "50"});
  backend->reset_most_open_at_once();
  std::atomic<int> echoed{0};
  std::atomic<int> refused{0};
  std::atomic<int> broken{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&, i] {
      const Tunnel_client one(run->port(), backend->port());
      if (one.answer() == "HTTP/1.1 503 Too many clients\r\n\r\n") {
        ++(one.closed_within(10s) ? refused : broken);
        return;
      }
      bool whole = one.granted() && one.send_all("echo\n");
      const std::string chunk = pattern(64 << 10).replace(0, 4, std::to_string(1000 + i));
      for (int k = 0; whole && k < 16; ++k) whole = one.send_all(chunk) && one.receive(chunk.size()) == chunk;
      one.shut_write();
      bool reset = false;
      whole = whole && one.receive_until_end(&reset).empty() && !reset;
      ++(whole ? echoed : broken);
    });
  }
  for (std::thread& one : clients) one.join();
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(echoed + refused, 200);
  EXPECT_GE(echoed.load(), 50);
  EXPECT_LE(backend->most_open_at_once(), 50);
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// SIGTERM while tunnels carry data: their relay loops end within a poll
// time-out, the process exits 0 well within the client time-out, and each
// client sees its connection end.
TEST_F(Tunnelgate_robustness, SigtermEndsRunningTunnels) {
  start();
  std::vector<std::unique_ptr<Tunnel_client>> running;
  for (int i = 0; i < 3; ++i) {
    running.push_back(client());
    ASSERT_TRUE(running.back()->granted());
    ASSERT_TRUE(running.back()->send_all("send 104857600\n"));
    ASSERT_EQ(running.back()->receive(1 << 20).size(), std::size_t{1 << 20});
  }
  const auto begin = Clock::now();
  run->process().signal(SIGTERM);
  EXPECT_EQ(run->process().waitForExit(10s), 0);
  EXPECT_LT(Clock::now() - begin, 3s);
  for (const auto& one : running) EXPECT_LT(one->receive_until_end().size(), std::size_t{100} << 20);
}

// Letters with one blank as long as one receive allows, in the request line
// or (after a valid one) in the Host line: refused with 400 at once, at
// little CPU. Eight at once leave room for a good client, and the process
// still ends at once on SIGTERM.
TEST_F(Tunnelgate_robustness, CraftedRequestsAreRefusedAtOnce) {
  start();
  const std::string crafted_request_line = std::string(1363, 'a') + " " + std::string(2726, 'b');
  const std::string host_prefix = "CONNECT localhost:1 HTTP/1.1\r\nHost: ";
  const std::string crafted_host_line = host_prefix + std::string(1351, 'a') + " " + std::string(2702, 'b');
  const std::string bad_request = "HTTP/1.1 400 Bad Request\r\n\r\n";
  for (const std::string* crafted : {&crafted_request_line, &crafted_host_line}) {
    SCOPED_TRACE(crafted == &crafted_request_line ? "request line" : "Host line");
    ASSERT_EQ(crafted->size(), 4090u);
    const double cpu_before = edge_testing::processUsage(run->pid()).cpuSeconds;
    const int fd = connect_and_send(run->port(), *crafted);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(answer_within(fd, 1s), bad_request);
    ::close(fd);
    EXPECT_LT(edge_testing::processUsage(run->pid()).cpuSeconds - cpu_before, 1.0);
  }
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());

  std::vector<int> crafted_clients;
  for (int i = 0; i < 8; ++i) crafted_clients.push_back(connect_and_send(run->port(), crafted_request_line));
  // A 503 only while the eight are being answered.
  std::unique_ptr<Tunnel_client> good;
  EXPECT_TRUE(edge_testing::eventually(
      [&] {
        good = client();
        return good->granted();
      },
      2s))
      << good->answer();
  for (const int fd : crafted_clients) {
    EXPECT_EQ(answer_within(fd, 1s), bad_request);
    ::close(fd);
  }
  const auto begin = Clock::now();
  run->process().signal(SIGTERM);
  EXPECT_EQ(run->process().waitForExit(3s), 0);
  EXPECT_LT(Clock::now() - begin, 3s);
}

// A client that leaves in the middle of a download from a backend that
// streams without end, with a reset or by closing its socket: the backend's
// connection ends at once, and with it what the backend sends.
TEST_F(Tunnelgate_robustness, ClientLeavingADownloadEndsItsBackendConnection) {
  start({"-c", "1"});
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "client resets" : "client closes");
    auto downloader = client();
    ASSERT_TRUE(downloader->granted());
    ASSERT_TRUE(downloader->send_all("stream\n"));
    ASSERT_EQ(downloader->receive(4 << 20).size(), std::size_t{4 << 20});
    ASSERT_EQ(backend->streaming(), 1);
    const std::size_t sent_when_left = backend->sent();
    if (reset) {
      downloader->reset();
    } else {
      downloader->close();
    }
    EXPECT_TRUE(edge_testing::eventually([&] { return backend->streaming() == 0; }, 1s));
    EXPECT_LT(backend->sent() - sent_when_left, std::size_t{64} << 20);
    ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());  // the one slot is free again
  }
}

// A client that sends its request and shuts its write side still gets the
// whole answer: the end of its stream reaches the backend, which answers and
// closes.
TEST_F(Tunnelgate_robustness, HalfClosedClientGetsTheWholeReply) {
  start();
  for (const std::size_t size : {std::size_t{65}, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    const auto requester = client();
    ASSERT_TRUE(requester->granted());
    const std::string request = pattern(size);
    std::thread sending([&] {
      requester->send_all("echo\n" + request);
      requester->shut_write();
    });
    bool reset = false;
    const std::string reply = requester->receive_until_end(&reset);
    sending.join();
    EXPECT_EQ(reply.size(), size);
    EXPECT_TRUE(reply == request);
    EXPECT_FALSE(reset);
  }
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// A backend that never closes after the client's end of stream: once the
// tunnel has moved nothing for the idle time-out it ends, though no other
// client came to evict it, and the one slot is free again.
TEST_F(Tunnelgate_robustness, HalfClosedTunnelEndsOnceIdle) {
  start({"-c", "1", "-i", "2"});
  const auto quiet = client();
  ASSERT_TRUE(quiet->granted());
  ASSERT_TRUE(quiet->send_all("hold\n"));
  const auto begin = Clock::now();
  quiet->shut_write();
  ASSERT_TRUE(edge_testing::eventually([&] { return backend->holding() == 1; }, 5s));
  // Not before the idle time-out; the upper bound only guards against a hang,
  // with room for a loaded machine under the sanitizers.
  EXPECT_TRUE(edge_testing::eventually(
      [&] { return edge_testing::socketAndPipeDescriptors(run->pid()) <= idle_descriptors; }, 12s));
  EXPECT_GT(Clock::now() - begin, 1500ms);
  EXPECT_LT(Clock::now() - begin, 12s);
  EXPECT_TRUE(quiet->closed_within(1s));
  backend->release_held();
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// An urgent byte from either side travels in line with the others, and the
// tunnel goes on.
TEST_F(Tunnelgate_robustness, UrgentBytesTravelInLine) {
  start();
  {
    SCOPED_TRACE("from the client");
    const auto sender = client();
    ASSERT_TRUE(sender->granted());
    ASSERT_TRUE(sender->send_all("echo\nabc"));
    ASSERT_EQ(sender->receive(3), "abc");
    ASSERT_TRUE(sender->send_urgent('U'));
    ASSERT_TRUE(sender->send_all("def"));
    EXPECT_EQ(sender->receive(4), "Udef");
    ASSERT_TRUE(sender->send_all("ghi"));
    EXPECT_EQ(sender->receive(3), "ghi");
    sender->shut_write();
    EXPECT_TRUE(sender->receive_until_end().empty());
  }
  {
    SCOPED_TRACE("from the backend");
    const auto receiver = client();
    ASSERT_TRUE(receiver->granted());
    ASSERT_TRUE(receiver->send_all("urgent\n"));
    EXPECT_EQ(receiver->receive(7), "xyz!uvw");
    ASSERT_TRUE(receiver->send_all("ghi"));
    EXPECT_EQ(receiver->receive(3), "ghi");
    receiver->shut_write();
    EXPECT_TRUE(receiver->receive_until_end().empty());
  }
  ASSERT_NO_FATAL_FAILURE(expect_serving_and_idle());
}

// Clients that come and go one after another while the list is far from
// full: the threads of their ended workers serve the next ones, instead of
// one more thread stack staying mapped per client.
TEST_F(Tunnelgate_robustness, ClientsOneAfterAnotherReuseThreads) {
  start({"-c", "50"});
  const long before_kb = virtual_size_kb(run->pid());
  constexpr int clients = 30;
  for (int i = 0; i < clients; ++i) {
    const auto one = client();
    ASSERT_TRUE(one->granted());
    ASSERT_TRUE(one->send_all("echo\n"));
    one->shut_write();
    ASSERT_TRUE(one->receive_until_end().empty());
  }
  const long stack_kb = 8 << 10;
  EXPECT_TRUE(edge_testing::eventually(
      [&] { return virtual_size_kb(run->pid()) - before_kb < clients / 2 * stack_kb; }, 3s))
      << "VmSize grew by " << virtual_size_kb(run->pid()) - before_kb << " kB";
}

}  // namespace
}  // namespace tunnel_gate::testing
