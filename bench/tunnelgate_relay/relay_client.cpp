/*
 * Opens a connection through a relay, with an HTTP CONNECT handshake when the relay has a request,
 * and downloads from the source through it. download sends the wanted count and drains that many
 * bytes, on a descriptor that open_tunnel returned.
 */
#include "bench/tunnelgate_relay/relay_client.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "testing/free_port.h"
#include "testing/ipv6_loopback.h"

namespace bench {

int open_tunnel(const Relay& relay) {
  const int fd = relay.ipv6 ? edge_testing::connectToIpv6Loopback(relay.port)
                            : edge_testing::connectTo("127.0.0.1", relay.port);
  // A failed connect, or a relay without a CONNECT request, returns here, so TCP_NODELAY is set
  // only on CONNECT tunnels.
  if (fd < 0 || relay.connect_request.empty()) return fd;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::send(fd, relay.connect_request.data(), relay.connect_request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(relay.connect_request.size())) {
    ::close(fd);
    return -1;
  }
  // The source sends nothing before it is asked, so everything up to the
  // blank line is the proxy's answer.
  std::string answer;
  char buffer[512];
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  // A reply such as "HTTP/1.1 200 Connection established" has its code at offsets 9 to 11, so the
  // five characters from offset 8 must read " 200 ", and anything under 13 bytes cannot hold them.
  if (answer.find("\r\n\r\n") == std::string::npos || answer.size() < 13 || answer.compare(8, 5, " 200 ") != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool download(int fd, std::uint64_t bytes) {
  if (::send(fd, &bytes, sizeof bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof bytes)) return false;
  // One 1 MiB buffer per thread, reused by every call, takes in and discards the payload.
  static thread_local std::vector<char> sink(1 << 20);
  while (bytes > 0) {
    const ssize_t count = ::recv(fd, sink.data(), sink.size(), 0);
    if (count <= 0) return false;
    bytes -= static_cast<std::uint64_t>(count);
  }
  return true;
}

}  // namespace bench
