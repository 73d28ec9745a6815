#include "testing/free_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace {

// A listener on [::1] at a port the kernel picks, as a server of another test
// holds it; answers the port, the descriptor goes to `fds`.
int listen_on_ipv6_loopback(std::vector<int>& fds) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  fds.push_back(fd);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return -1;
  }
  return ntohs(address.sin6_port);
}

// Servers of other tests hold ports on either loopback address: a port picked
// for the next server is none of them.
TEST(FreeLoopbackPort, IsNoneThatAServerHoldsOnEitherLoopbackAddress) {
  std::vector<int> fds;
  std::set<int> held;
  for (int i = 0; i < 100; ++i) {
    int port = 0;
    const int fd = edge_testing::listenOnLoopback(&port);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    held.insert(port);
    port = listen_on_ipv6_loopback(fds);
    ASSERT_GT(port, 0);
    held.insert(port);
  }
  int clashes = 0;
  for (int i = 0; i < 2000; ++i) clashes += held.count(edge_testing::freeLoopbackPort()) > 0 ? 1 : 0;
  for (const int fd : fds) ::close(fd);
  EXPECT_EQ(clashes, 0) << "of 2000 ports picked while servers listened on 100 ports of 127.0.0.1 and 100 of [::1]";
}

}  // namespace
