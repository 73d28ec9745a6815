/*
 * Relays each accepted connection to the backend through kernel pipes. relay runs pump upstream on
 * a new thread and downstream on the calling one, then joins them and closes both sockets.
 */
#include "bench/tunnelgate_relay/splice_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "testing/free_port.h"

namespace bench {
namespace {

// Moves bytes until end of stream or an error, then passes the end on.
void pump(int from, int to) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    ::fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    for (;;) {
      // Moves up to 1 MiB from the socket into the pipe. The inner loop drains all of it before
      // the next read, and a drain that stops short ends the pump.
      const ssize_t in = ::splice(from, nullptr, pipe_fds[1], nullptr, 1 << 20, SPLICE_F_MOVE);
      if (in <= 0) break;
      ssize_t left = in;
      while (left > 0) {
        const ssize_t out = ::splice(pipe_fds[0], nullptr, to, nullptr, static_cast<std::size_t>(left), SPLICE_F_MOVE);
        if (out <= 0) break;
        left -= out;
      }
      if (left > 0) break;
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
  }
  ::shutdown(to, SHUT_WR);
  ::shutdown(from, SHUT_RD);
}

}  // namespace

Splice_relay::Splice_relay(int backend_port)
    : m_backend_port(backend_port), m_listener([this](int fd) { relay(fd); }) {}

void Splice_relay::relay(int client) const {
  const int backend = edge_testing::connectTo("127.0.0.1", m_backend_port);
  if (backend >= 0) {
    std::thread upstream(pump, client, backend);
    pump(backend, client);
    upstream.join();
    ::close(backend);
  }
  ::close(client);
}

}  // namespace bench
