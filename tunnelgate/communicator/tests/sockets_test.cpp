/*
 * Exercises Simple_socket, Network_socket and listen_host_from_environment against the real kernel
 * over IPv6 loopback. Small helpers open raw client connections, read back the bound port and
 * count the process's open descriptors. Those counts let tests prove that refused, replaced or
 * moved sockets are closed rather than leaked. Each test builds its own System_calls and server,
 * using port 0 where the kernel should pick a free port.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <utility>

#include "testing/free_port.h"
#include "tunnelgate/communicator/listen_host.h"
#include "tunnelgate/communicator/network_socket.h"
#include "tunnelgate/communicator/simple_socket.h"
#include "tunnelgate/communicator/system_calls.h"
#include "tunnelgate/utils/logging/log_capture.h"

namespace tunnel_gate {
namespace {

// Counts the entries of /proc/self/fd. The total includes "." and ".." and the descriptor opendir
// itself holds, but those extras are the same on every call, so only the difference between two
// counts means anything.
int open_descriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

// Value-initialized, so flow info and scope id are zero; the port is stored in network byte order.
sockaddr_in6 loopback6(int port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  return address;
}

// Blocking connect to [::1]:port. It answers -1 when nothing listens there, which is how a test
// proves that a listener was closed.
int connect6(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in6 address = loopback6(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads back the port the socket is bound to, such as the one the kernel chose after a bind to
// port 0.
int local_port(int fd) {
  sockaddr_in6 address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin6_port);
}

TEST(SimpleSocket, ListensOnTheOwnHostAndAcceptsNonBlockingSockets) {
  testing::Log_capture log;
  System_calls calls;
  const int port = edge_testing::freeLoopbackPort();
  Simple_socket server(calls, port, 4, -1, "::1");
  EXPECT_EQ(server.accept_client().get_fd(), -1);  // not listening yet
  ASSERT_TRUE(server.initialize());
  // The listener is bound to exactly the port that was asked for.
  EXPECT_EQ(local_port(server.get_socket().get_fd()), port);

  const int client = connect6(port);
  ASSERT_GE(client, 0);
  Network_socket accepted = server.accept_client();
  ASSERT_GE(accepted.get_fd(), 0);
  // The accepted client socket carries O_NONBLOCK although the listener is still blocking at this
  // point.
  EXPECT_NE(::fcntl(accepted.get_fd(), F_GETFL) & O_NONBLOCK, 0);
  ::close(client);

  // Nothing pending: the non-blocking listener answers -1 at once.
  ASSERT_EQ(::fcntl(server.get_socket().get_fd(), F_SETFL, O_NONBLOCK), 0);
  EXPECT_EQ(server.accept_client().get_fd(), -1);

  // Closing resets the descriptor to -1 and stops listening, so the connect below is refused.
  server.close_socket();
  EXPECT_EQ(server.get_socket().get_fd(), -1);
  EXPECT_EQ(connect6(port), -1);
}

TEST(SimpleSocket, RefusesAHostWithoutIpv6AddressAndAPortInUse) {
  testing::Log_capture log;
  System_calls calls;
  // Counted before both scopes, so the final comparison covers the refused sockets and the ones
  // closed by destructors at scope end.
  const int before = open_descriptors();
  {
    // An IPv4 literal is not a usable IPv6 host. Address construction fails first, the failure is
    // reported as a failed bind, and no descriptor is left.
    Simple_socket ipv4_only(calls, edge_testing::freeLoopbackPort(), 4, -1, "127.0.0.1");
    EXPECT_FALSE(ipv4_only.initialize());
    EXPECT_EQ(ipv4_only.get_socket().get_fd(), -1);
    EXPECT_TRUE(log.contains("Constructing server address failed!"));
    EXPECT_TRUE(log.contains("Socket bind failed!"));
  }
  {
    Simple_socket first(calls, 0, 4, -1, "::1");
    ASSERT_TRUE(first.initialize());
    // Binds the very port the first server got, so the kernel refuses it while the first server
    // still listens.
    Simple_socket second(calls, local_port(first.get_socket().get_fd()), 4, -1, "::1");
    log.clear();
    EXPECT_FALSE(second.initialize());
    EXPECT_EQ(second.get_socket().get_fd(), -1);
    EXPECT_TRUE(log.contains("Could not bind to ::1"));
    EXPECT_TRUE(log.contains("Socket bind failed!"));
  }
  EXPECT_EQ(open_descriptors(), before);  // the refused sockets were closed
}

TEST(SimpleSocket, SecondInitializeClosesTheFirstSocket) {
  System_calls calls;
  Simple_socket server(calls, 0, 4, 1500, "::1");  // port 0: each listen gets its own port
  ASSERT_TRUE(server.initialize());
  const int first = server.get_socket().get_fd();
  ASSERT_TRUE(server.initialize());
  EXPECT_NE(server.get_socket().get_fd(), first);
  // The second initialize releases the first listening descriptor instead of leaking it.
  EXPECT_FALSE(calls.os_is_valid_fd(first));
}

TEST(ListenHost, FromTheEnvironmentOrLoopback) {
  ::unsetenv("TG_LISTEN_HOST");
  // With the variable unset, the host falls back to IPv6 loopback.
  EXPECT_EQ(listen_host_from_environment(), "::1");
  ::setenv("TG_LISTEN_HOST", "fd00::7", 1);
  EXPECT_EQ(listen_host_from_environment(), "fd00::7");
  ::unsetenv("TG_LISTEN_HOST");
}

TEST(NetworkSocket, MovingLeavesMinusOneAndTheOwnerCloses) {
  const int before = open_descriptors();
  {
    Network_socket first(::socket(AF_INET6, SOCK_STREAM, 0));
    const int fd = first.get_fd();
    Network_socket second(std::move(first));
    EXPECT_EQ(first.get_fd(), -1);
    EXPECT_EQ(second.get_fd(), fd);
    Network_socket third;
    third = std::move(second);
    EXPECT_EQ(second.get_fd(), -1);
    Network_socket other(::socket(AF_INET6, SOCK_STREAM, 0));
    const int other_fd = other.get_fd();
    third.swap(other);
    EXPECT_EQ(third.get_fd(), other_fd);
    EXPECT_EQ(other.get_fd(), fd);
    // Two descriptors are open here: fd, now held by other, and other_fd, now held by third.
    EXPECT_EQ(open_descriptors(), before + 2);
    other.shutdown_and_close();
    // A second shutdown_and_close on an emptied socket does nothing harmful and leaves -1.
    other.shutdown_and_close();
    EXPECT_EQ(other.get_fd(), -1);
  }
  // third's destructor closed other_fd at scope end, so the count is back where it started.
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace tunnel_gate
