/*
 * Opens a blocking TCP client socket to [::1] at the given port, first shrinking its receive
 * buffer when asked.
 */
#include "testing/ipv6_loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace edge_testing {

int connectToIpv6Loopback(int port, int receiveBuffer) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A size of 0 or below keeps the system default, and a size the kernel rejects closes the socket
  // and fails.
  if (receiveBuffer > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  // A failed connect, such as one with nothing listening, closes the socket and returns -1.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace edge_testing
