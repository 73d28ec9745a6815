/*
 * Runs a relay thread that accepts one loopback client at a time and opens a fresh connection to
 * the target for it. It copies bytes in both directions and appends them under the mutex to up_ or
 * down_, so the test can read either direction at any time. If the target connect fails, the
 * client is dropped without relaying. The recordings accumulate across connections.
 */
#include "sdk/tests/support/tcp_tap.h"

#include "testing/free_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

TcpTap::TcpTap(std::string targetHost, int targetPort) : targetHost_(std::move(targetHost)), targetPort_(targetPort) {
  listenFd_ = edge_testing::listenOnLoopback(&port_);
  thread_ = std::thread([this] { run(); });
}

TcpTap::~TcpTap() {
  stopping_ = true;
  thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string TcpTap::clientToServer() const {
  std::lock_guard lock(mutex_);
  return up_;
}

std::string TcpTap::serverToClient() const {
  std::lock_guard lock(mutex_);
  return down_;
}

void TcpTap::run() {
  while (!stopping_ && listenFd_ >= 0) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = edge_testing::connectTo(targetHost_, targetPort_);
    if (server >= 0) relay(client, server);
    // The server socket is closed only when the connect succeeded; the client is always closed.
    if (server >= 0) ::close(server);
    ::close(client);
  }
}

void TcpTap::relay(int client, int server) {
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char chunk[4096];
  while (!stopping_) {
    if (::poll(fds, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
      // End of stream or an error on either side ends the whole relay, and run then closes both
      // sockets.
      if (got <= 0) return;
      {
        std::lock_guard lock(mutex_);
        (i == 0 ? up_ : down_).append(chunk, static_cast<std::size_t>(got));
      }
      const int to = i == 0 ? server : client;
      // A short send also ends the relay, because the rest of the chunk would be lost.
      if (::send(to, chunk, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) return;
    }
  }
}

}  // namespace testsupport
