/*
 * Opens loopback TCP sockets for tests: a listening socket on a port the kernel picks, a
 * dual-stack probe for a port that is free on both loopback addresses, an IPv4 client connection,
 * and a class that holds a port by keeping its listening socket open until destruction.
 */
#include "testing/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace edge_testing {

int listenOnLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port stays 0 from zero-initialisation, so bind lets the kernel pick one, and getsockname
  // reads the port back into address.
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

int freeLoopbackPort() {
  // Bound, never listening, on every address of both families: the kernel
  // picks a port that no socket holds on 127.0.0.1 or [::1]. A port picked on
  // 127.0.0.1 alone may be one that a server holds on [::1], as the two
  // addresses do not clash.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zero turns IPV6_V6ONLY off, which makes the socket dual-stack, so the bind also covers the
  // IPv4 addresses.
  const int both = 0;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  socklen_t length = sizeof address;
  const bool bound = fd >= 0 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both) == 0 &&
                     ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Closing frees the port again, so it is free only at this moment, and another socket may take
  // it before the caller binds.
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("freeLoopbackPort - no free port");
  return ntohs(address.sin6_port);
}

std::string freeLoopbackEndpoint() { return "127.0.0.1:" + std::to_string(freeLoopbackPort()); }

int connectTo(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // inet_pton accepts only dotted IPv4 text, so a host name such as "localhost" yields -1 without
  // any connect attempt.
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TakenLoopbackPort::TakenLoopbackPort() {
  fd_ = listenOnLoopback(&port_);
  // Throwing here means the destructor never runs for a socket that was not opened.
  if (fd_ < 0) throw std::runtime_error("TakenLoopbackPort - could not listen");
}

TakenLoopbackPort::~TakenLoopbackPort() { ::close(fd_); }

}  // namespace edge_testing
