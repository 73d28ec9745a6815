/*
 * Listens on a loopback port, runs accept on a dedicated thread and hands each accepted descriptor
 * to the handler through Connection_threads. The destructor shuts the socket down to make accept
 * fail, joins that thread, then closes the descriptor.
 */
#include "bench/tunnelgate_relay/loopback_listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "testing/free_port.h"

namespace bench {

Loopback_listener::Loopback_listener(std::function<void(int fd)> handler)
    : m_handler(std::move(handler)) {
  m_fd = edge_testing::listenOnLoopback(&m_port);
  // listen is called again only to raise the backlog to 1024.
  if (m_fd < 0 || ::listen(m_fd, 1024) != 0) throw std::runtime_error("cannot listen on loopback");
  m_accepting = std::thread([this] { accept_loop(); });
}

Loopback_listener::~Loopback_listener() {
  // Wakes the blocked accept; the loop ends on its failure.
  ::shutdown(m_fd, SHUT_RDWR);
  m_accepting.join();
  ::close(m_fd);
}

void Loopback_listener::accept_loop() {
  // Local to the loop, so when the loop ends its destructor joins every handler before the
  // listener's join returns.
  Connection_threads connections;
  for (;;) {
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Only these two errors are retried; any other failure, including the one shutdown causes,
      // ends the loop.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    connections.run([this, fd] { m_handler(fd); });
  }
}

}  // namespace bench
