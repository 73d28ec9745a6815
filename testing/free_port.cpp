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
  int port = 0;
  const int fd = listenOnLoopback(&port);
  if (fd < 0) throw std::runtime_error("freeLoopbackPort - no loopback port");
  ::close(fd);
  return port;
}

std::string freeLoopbackEndpoint() { return "127.0.0.1:" + std::to_string(freeLoopbackPort()); }

int connectTo(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TakenLoopbackPort::TakenLoopbackPort() {
  fd_ = listenOnLoopback(&port_);
  if (fd_ < 0) throw std::runtime_error("TakenLoopbackPort - could not listen");
}

TakenLoopbackPort::~TakenLoopbackPort() { ::close(fd_); }

}  // namespace edge_testing
