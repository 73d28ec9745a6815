/*
 * Serves one accepted socket: reads the 8-byte count, streams that many filler bytes from a shared
 * 1 MiB buffer, and closes the socket on every path.
 */
#include "bench/tunnelgate_relay/source_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace bench {

Source_server::Source_server() : m_listener(serve) {}

void Source_server::serve(int fd) {
  static const std::vector<char> chunk(1 << 20, 'x');
  std::uint64_t wanted = 0;
  if (::recv(fd, &wanted, sizeof wanted, MSG_WAITALL) == static_cast<ssize_t>(sizeof wanted)) {
    while (wanted > 0) {
      // For 2.5 MiB wanted, this sends 1 MiB, 1 MiB and 0.5 MiB, with more rounds wherever a send
      // is short.
      const std::size_t size = wanted < chunk.size() ? static_cast<std::size_t>(wanted) : chunk.size();
      const ssize_t sent = ::send(fd, chunk.data(), size, MSG_NOSIGNAL);
      if (sent <= 0) break;
      wanted -= static_cast<std::uint64_t>(sent);
    }
  }
  ::close(fd);
}

}  // namespace bench
