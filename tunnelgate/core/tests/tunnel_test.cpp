#include "tunnelgate/core/tunnel.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>

#include "testing/eventually.h"
#include "tunnelgate/communicator/event_detector.h"
#include "tunnelgate/communicator/tests/tcp_pair.h"
#include "tunnelgate/utils/logging/log_capture.h"

namespace tunnel_gate {
namespace {

using testing::Tcp_pair;

constexpr std::int64_t no_idle_bound = std::numeric_limits<std::int64_t>::max();

// Pipe creation and resizing can be refused; socket buffer sizes fixed;
// taking a byte off a socket (a receive that does not peek) can fail.
class Scripted_calls : public System_calls {
 public:
  ssize_t os_recv_into(int fd, char* data, std::size_t length, int flags) override {
    if (refuse_take && (flags & MSG_PEEK) == 0) return error_value;
    return System_calls::os_recv_into(fd, data, length, flags);
  }
  std::pair<int, int> os_pipe2(int flags) override {
    if (refuse_pipe) return {-1, -1};
    return System_calls::os_pipe2(flags);
  }
  int os_fcntl(int fd, int command, int argument) override {
    if (refuse_pipe_size) return error_value;
    return System_calls::os_fcntl(fd, command, argument);
  }
  int os_getsockopt(int fd, int option) override {
    if (option == SO_RCVBUF && receive_size != 0) return receive_size;
    if (option == SO_SNDBUF && send_size != 0) return send_size;
    return System_calls::os_getsockopt(fd, option);
  }
  bool refuse_pipe = false;
  bool refuse_pipe_size = false;
  bool refuse_take = false;
  int receive_size = 0;
  int send_size = 0;
};

void set_int_option(int fd, int level, int option, int value) {
  ::setsockopt(fd, level, option, &value, sizeof(value));
}

bool peer_sees_end(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// Relays on its own thread, as a worker does, until the tunnel closes or
// the test stops it.
class Relay {
 public:
  Relay(System_calls& calls, Tunnel& tunnel) : m_detector(calls, 50) {
    m_thread = std::thread([this, &tunnel] {
      while (!m_stop && tunnel.is_open()) {
        const auto requests = tunnel.get_relevant_events();
        if (requests.empty()) {
          m_detector.pause();
          tunnel.execute({});
        } else {
          tunnel.execute(m_detector.get_events(requests));
        }
      }
      m_closed = !tunnel.is_open();
      if (m_closed) tunnel.close();
    });
  }
  ~Relay() { stop(); }
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  bool closed_by_itself() const { return m_closed; }

 private:
  Event_detector m_detector;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_closed{false};
  std::thread m_thread;
};

// client peer <-> [client socket | tunnel | backend socket] <-> backend peer
struct Tunnel_fixture : ::testing::Test {
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  bool init(int max_pipe_size = 1048576) {
    client_peer = client_link.client;
    backend_peer = backend_link.server;
    Network_socket client_socket(client_link.server);
    Network_socket backend_socket(backend_link.client);
    client_link.server = -1;
    backend_link.client = -1;
    return tunnel.init_tunnel(std::move(client_socket), std::move(backend_socket), nullptr, max_pipe_size, no_idle_bound);
  }

  testing::Log_capture log;
  Scripted_calls calls;
  Tunnel tunnel{calls};
  Tcp_pair client_link;
  Tcp_pair backend_link;
  int client_peer = -1;
  int backend_peer = -1;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

int unread_bytes(int fd) {
  int count = 0;
  return ::ioctl(fd, SIOCINQ, &count) == 0 ? count : -1;
}

int unsent_bytes(int fd) {
  int count = 0;
  return ::ioctl(fd, SIOCOUTQ, &count) == 0 ? count : -1;
}

// Closes with a reset and forgets the descriptor.
void reset(int& fd) {
  linger option{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
  ::close(fd);
  fd = -1;
}

// Reads until the end of the stream (a reset after the data counts as end);
// `reset` tells whether it was one.
std::string read_all(int fd, bool* reset = nullptr) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::recv(fd, chunk, sizeof(chunk), 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (reset != nullptr) *reset = count < 0 && errno == ECONNRESET;
      return bytes;
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

TEST_F(Tunnel_fixture, RefusedPipeOrPipeSizeFailsAndClosesBothSockets) {
  for (const bool refuse_size : {false, true}) {
    SCOPED_TRACE(refuse_size ? "F_SETPIPE_SZ refused" : "pipe2 refused");
    Tcp_pair client_pair;
    Tcp_pair backend_pair;
    Scripted_calls scripted;
    scripted.refuse_pipe = !refuse_size;
    scripted.refuse_pipe_size = refuse_size;
    Tunnel refused(scripted);
    Network_socket client_socket(client_pair.server);
    Network_socket backend_socket(backend_pair.client);
    client_pair.server = -1;
    backend_pair.client = -1;
    EXPECT_FALSE(refused.init_tunnel(std::move(client_socket), std::move(backend_socket), nullptr, 1048576, no_idle_bound));
    EXPECT_FALSE(refused.is_open());
    EXPECT_TRUE(peer_sees_end(client_pair.client));
    EXPECT_TRUE(peer_sees_end(backend_pair.server));
    EXPECT_TRUE(log.contains("Could not initialize tunnel correctly."));
  }
}

TEST(Buffer, CapacityIsTheSmallestOfPipeLimitAndSocketBuffers) {
  struct Case {
    int max_pipe;
    int receive;
    int send;
    std::int64_t capacity;
  };
  for (const Case& c : {Case{65536, 30000, 50000, 30000}, Case{65536, 80000, 40000, 40000},
                        Case{20000, 80000, 40000, 20000}, Case{65536, -1, 2147483647, 65536}}) {
    Scripted_calls calls;
    calls.receive_size = c.receive;
    calls.send_size = c.send;
    Tcp_pair pair;
    Buffer buffer(calls);
    ASSERT_TRUE(buffer.init(pair.server, pair.client, c.max_pipe));
    EXPECT_EQ(buffer.capacity(), c.capacity) << c.max_pipe << " " << c.receive << " " << c.send;
    buffer.close_pipe();
  }
}

// The urgent byte is peeked into the pipe and only then taken off the
// socket. When taking it fails, the byte is still at the socket's head: the
// read is a failure, and the byte already in the pipe goes out once.
TEST(Buffer, FailingToTakeTheUrgentByteOffTheSocketIsAReadError) {
  using namespace std::chrono_literals;
  Scripted_calls calls;
  calls.refuse_take = true;
  Tcp_pair source;
  Tcp_pair destination;
  ASSERT_EQ(calls.os_set_oob_inline(source.server), 0);
  ASSERT_EQ(::send(source.client, "ab", 2, 0), 2);
  ASSERT_EQ(::send(source.client, "U", 1, MSG_OOB), 1);
  ASSERT_TRUE(edge_testing::eventually([&] { return unread_bytes(source.server) == 3; }, 5s));
  Buffer buffer(calls);
  ASSERT_TRUE(buffer.init(source.server, destination.server, 1048576));
  std::int64_t result = 0;
  for (int pass = 0; pass < 8 && result != -1; ++pass) {
    result = buffer.read_from_socket(source.server);
    buffer.write_to_socket(destination.server);
  }
  EXPECT_EQ(result, -1);
  buffer.write_to_socket(destination.server);
  buffer.close_pipe();
  ::shutdown(destination.server, SHUT_WR);
  EXPECT_EQ(read_all(destination.client), "abU");
}

TEST_F(Tunnel_fixture, PollResultNamingNeitherSocketIsIgnored) {
  ASSERT_TRUE(init());
  tunnel.execute({{1000, Poll_action::read}, {1001, Poll_action::close}});
  EXPECT_TRUE(tunnel.is_open());
  EXPECT_TRUE(log.contains("Socket_fd is not recognised!"));
  EXPECT_EQ(tunnel.get_relevant_events().size(), 2u);
}

// A socket that is readable and writable in one poll is read in that pass;
// what waits for it is written in a later pass.
TEST_F(Tunnel_fixture, ReadableAndWritableAtOnceIsReadFirst) {
  const int client_socket = client_link.server;
  ASSERT_TRUE(init());
  Event_detector detector(calls, 1000);
  const auto pass = [&] { tunnel.execute(detector.get_events(tunnel.get_relevant_events())); };
  send_all(backend_peer, "answer");
  pass();  // the backend's bytes wait in the pipe toward the client
  ASSERT_EQ(tunnel.get_relevant_events().at(client_socket), Poll_action::read_or_write);
  send_all(client_peer, "request");
  pass();
  char byte = 0;
  EXPECT_EQ(::recv(client_peer, &byte, 1, MSG_DONTWAIT), -1) << "written in the pass that read";
  pass();
  char got[16] = {};
  EXPECT_EQ(::recv(client_peer, got, sizeof(got), 0), 6);
  EXPECT_EQ(std::string(got), "answer");
  EXPECT_EQ(::recv(backend_peer, got, sizeof(got), 0), 7);
  EXPECT_EQ(std::string(got, 7), "request");
}

TEST_F(Tunnel_fixture, RelaysBothWaysByteExact) {
  ASSERT_TRUE(init());
  Relay relay(calls, tunnel);
  const std::string upload = pattern(3 << 20);
  const std::string download = pattern(5 << 20);
  std::thread uploader([&] { send_all(client_peer, upload); });
  // The backend answers once it has the whole upload: its FIN ends the tunnel.
  std::string received_by_backend;
  std::thread backend([&] {
    while (received_by_backend.size() < upload.size()) {
      char chunk[65536];
      const ssize_t count = ::recv(backend_peer, chunk, sizeof(chunk), 0);
      if (count <= 0) break;
      received_by_backend.append(chunk, static_cast<std::size_t>(count));
    }
    send_all(backend_peer, download);
    ::shutdown(backend_peer, SHUT_WR);
  });
  std::string received_by_client;
  std::thread client_reader([&] { received_by_client = read_all(client_peer); });
  uploader.join();
  backend.join();
  client_reader.join();
  EXPECT_TRUE(received_by_backend == upload);
  EXPECT_TRUE(received_by_client == download);
}

// Small segments each take a slot of the pipe: against a receiver that reads
// late, the pipe refuses more long before its byte capacity is reached. That
// must hold the sender back, not end its side of the tunnel.
TEST_F(Tunnel_fixture, ManySmallSegmentsToALateReceiverArriveWhole) {
  set_int_option(backend_link.server, SOL_SOCKET, SO_RCVBUF, 4096);
  set_int_option(backend_link.client, SOL_SOCKET, SO_SNDBUF, 4096);
  set_int_option(client_link.client, IPPROTO_TCP, TCP_NODELAY, 1);
  ASSERT_TRUE(init());
  Relay relay(calls, tunnel);
  std::string sent;
  for (int i = 0; i < 3000; ++i) {
    const std::string segment = pattern(16 + static_cast<std::size_t>(i % 7));
    send_all(client_peer, segment);
    sent += segment;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the receiver is late on purpose
  std::string received;
  while (received.size() < sent.size()) {
    char chunk[4096];
    const ssize_t count = ::recv(backend_peer, chunk, sizeof(chunk), 0);
    if (count <= 0) break;
    received.append(chunk, static_cast<std::size_t>(count));
  }
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
  EXPECT_FALSE(relay.closed_by_itself());
  EXPECT_TRUE(tunnel.is_open());
}

// One poll can find both sockets readable: the one that is closing at its end
// of stream, the other with fresh bytes. When the closing socket comes first
// in the poll result, the other side's read finds its buffer closed in the
// same pass; that is no end of stream and must not drop the closing side's
// last bytes still waiting in the pipe.
TEST(Tunnel, SideClosingInThePassOfTheOtherSidesReadStillDelivers) {
  using namespace std::chrono_literals;
  ::signal(SIGPIPE, SIG_IGN);
  for (const bool backend_closes : {true, false}) {
    SCOPED_TRACE(backend_closes ? "backend closes" : "client closes");
    testing::Log_capture log;
    Scripted_calls calls;
    calls.receive_size = 65536;  // the pipes take the closing side's last bytes whole
    calls.send_size = 65536;
    // Descriptors are handed out lowest first: the closing side's pair is
    // made first, so its socket comes first in the poll result.
    Tcp_pair closing_link;
    Tcp_pair open_link;
    const int closing_socket = closing_link.server;
    const int open_socket = open_link.server;
    ASSERT_LT(closing_socket, open_socket);
    Network_socket closing_side(closing_link.server);
    Network_socket open_side(open_link.server);
    closing_link.server = -1;
    open_link.server = -1;
    Tunnel tunnel(calls);
    ASSERT_TRUE(backend_closes
                    ? tunnel.init_tunnel(std::move(open_side), std::move(closing_side), nullptr, 1048576, no_idle_bound)
                    : tunnel.init_tunnel(std::move(closing_side), std::move(open_side), nullptr, 1048576, no_idle_bound));
    const std::string last = pattern(32 << 10);
    send_all(closing_link.client, last);
    ::shutdown(closing_link.client, SHUT_WR);
    const int last_size = static_cast<int>(last.size());
    ASSERT_TRUE(edge_testing::eventually([&] { return unread_bytes(closing_socket) == last_size; }, 5s));
    // The last bytes wait in the pipe; only the end of stream is left to read.
    for (int pass = 0; pass < 100 && unread_bytes(closing_socket) > 0; ++pass) {
      tunnel.execute({{closing_socket, Poll_action::read}});
    }
    ASSERT_EQ(unread_bytes(closing_socket), 0);
    send_all(open_link.client, pattern(1024));
    ASSERT_TRUE(edge_testing::eventually([&] { return unread_bytes(open_socket) == 1024; }, 5s));
    Event_detector detector(calls, 1000);
    const auto events = detector.get_events(tunnel.get_relevant_events());
    ASSERT_EQ(events,
              (std::map<int, Poll_action>{{closing_socket, Poll_action::read}, {open_socket, Poll_action::read}}));
    tunnel.execute(events);
    Relay relay(calls, tunnel);
    const std::string received = read_all(open_link.client);
    relay.stop();
    EXPECT_EQ(received.size(), last.size());
    EXPECT_TRUE(received == last);
  }
}

// A backend that resets while the pipe toward the client is full and the
// client's bytes wait for it: the failure shows on the write toward it, and
// what its socket still holds (the bytes that came before the reset) is still
// read and delivered; only then does the client see the reset.
TEST_F(Tunnel_fixture, FailedSideIsStillReadBeforeTheOtherSideIsReset) {
  using namespace std::chrono_literals;
  calls.receive_size = 65536;  // the pipe toward the client fills at 64 KiB
  calls.send_size = 65536;
  const int client_socket = client_link.server;
  const int backend_socket = backend_link.client;
  ASSERT_TRUE(init());
  const std::string reply = pattern(128 << 10);
  send_all(backend_peer, reply.substr(0, 64 << 10));
  ASSERT_TRUE(edge_testing::eventually([&] { return unread_bytes(backend_socket) == 64 << 10; }, 5s));
  for (int pass = 0; pass < 100 && unread_bytes(backend_socket) > 0; ++pass) {
    tunnel.execute({{backend_socket, Poll_action::read}});
  }
  ASSERT_EQ(unread_bytes(backend_socket), 0);
  send_all(backend_peer, reply.substr(64 << 10));  // held by the proxy's socket
  ASSERT_TRUE(edge_testing::eventually([&] { return unread_bytes(backend_socket) == 64 << 10; }, 5s));
  backend_link.reset_server();
  send_all(client_peer, "x");
  ASSERT_TRUE(edge_testing::eventually([&] { return unread_bytes(client_socket) == 1; }, 5s));
  tunnel.execute({{client_socket, Poll_action::read}});
  ASSERT_EQ(tunnel.get_relevant_events().at(backend_socket), Poll_action::write);
  // The reset reached the proxy: a write toward the backend now fails.
  tunnel.execute({{backend_socket, Poll_action::write}});
  Relay relay(calls, tunnel);
  bool reset = false;
  const std::string received = read_all(client_peer, &reset);
  EXPECT_EQ(received.size(), reply.size());
  EXPECT_TRUE(received == reply);
  EXPECT_TRUE(reset);
}

// A client that half-closes and then resets, its upload still queued on the
// backend socket toward a backend that reads late; then the backend's own
// end arrives, after the client's reset.
struct Survivor_fixture : Tunnel_fixture {
  bool pass_until(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    return edge_testing::eventually(
        [&] {
          tunnel.execute(detector.get_events(tunnel.get_relevant_events()));
          return done();
        },
        10s);
  }

  void client_resets_after_its_upload_then_backend_ends() {
    using namespace std::chrono_literals;
    // The socket holds what the backend's window does not take.
    set_int_option(backend_link.client, SOL_SOCKET, SO_SNDBUF, 1 << 20);
    const int backend_socket = backend_link.client;
    ASSERT_TRUE(init());
    std::thread uploader([&] {
      send_all(client_peer, upload);
      ::shutdown(client_peer, SHUT_WR);
    });
    const bool relayed = pass_until([&] { return log.containsText("Shutting down the write side of the backend socket"); });
    if (!relayed) ::shutdown(client_peer, SHUT_RDWR);  // frees a blocked sender
    uploader.join();
    ASSERT_TRUE(relayed);
    ASSERT_GT(unsent_bytes(backend_socket), 0) << "the backend took the whole upload at once";
    ASSERT_TRUE(edge_testing::eventually([&] { return unsent_bytes(client_peer) == 0; }, 5s));
    reset(client_link.client);
    ASSERT_TRUE(pass_until([&] { return log.containsText("Resetting connection to tunnelgate"); }));
    ::shutdown(backend_peer, SHUT_WR);
    ASSERT_TRUE(pass_until([&] { return log.containsText("Tunnel closed from backend side"); }));
  }

  Event_detector detector{calls, 50};
  const std::string upload = pattern(256 << 10);
};

// The backend's end does not cut what the socket still holds for it.
TEST_F(Survivor_fixture, SurvivorsEndAfterAFailureDoesNotCutWhatIsQueuedForIt) {
  ASSERT_NO_FATAL_FAILURE(client_resets_after_its_upload_then_backend_ends());
  Relay relay(calls, tunnel);
  const std::string received = read_all(backend_peer);
  EXPECT_EQ(received.size(), upload.size());
  EXPECT_TRUE(received == upload);
}

// A backend that resets once it has ended takes nothing more: the tunnel ends
// without waiting for the idle time-out (there is none here).
TEST_F(Survivor_fixture, SurvivorsResetAfterItsEndEndsTheTunnel) {
  ASSERT_NO_FATAL_FAILURE(client_resets_after_its_upload_then_backend_ends());
  reset(backend_link.server);
  Relay relay(calls, tunnel);
  EXPECT_TRUE(edge_testing::eventually([&] { return relay.closed_by_itself(); }, std::chrono::seconds(10)));
}

// After the backend's FIN its last bytes are still delivered, even though the
// client goes on sending toward the closed side meanwhile.
TEST_F(Tunnel_fixture, BackendThatClosesStillDeliversWhileClientKeepsSending) {
  ASSERT_TRUE(init());
  const std::string last = pattern(1 << 20);
  send_all(backend_peer, last);
  ::shutdown(backend_peer, SHUT_WR);
  std::atomic<bool> stop_sending{false};
  std::thread chatter([&] {
    const std::string bytes = pattern(1024);
    while (!stop_sending) {
      if (::send(client_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        if (errno != EAGAIN) break;
        std::this_thread::yield();
      }
    }
  });
  Relay relay(calls, tunnel);
  const std::string received = read_all(client_peer);
  stop_sending = true;
  chatter.join();
  relay.stop();
  EXPECT_EQ(received.size(), last.size());
  EXPECT_TRUE(received == last);
}

}  // namespace
}  // namespace tunnel_gate
