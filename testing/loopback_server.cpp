#include "testing/loopback_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "testing/free_port.h"

namespace edge_testing {

LoopbackServer::LoopbackServer(std::function<void(int fd)> handler, int receiveBuffer)
    : handler_(std::move(handler)) {
  fd_ = edge_testing::listenOnLoopback(&port_);
  // Set before any connection arrives: the window a connection offers is
  // fixed from the listening socket's buffer when it is accepted.
  if (fd_ < 0 || ::listen(fd_, 1024) != 0 ||
      (receiveBuffer > 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0)) {
    throw std::runtime_error("cannot listen on loopback");
  }
  accepting_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
  // Wakes the blocked accept; the loop ends on its failure.
  ::shutdown(fd_, SHUT_RDWR);
  accepting_.join();
  ::close(fd_);
}

void LoopbackServer::acceptLoop() {
  ConnectionThreads connections;
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    connections.run([this, fd] { handler_(fd); });
  }
}

}  // namespace edge_testing
