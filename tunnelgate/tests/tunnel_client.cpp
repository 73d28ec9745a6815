/*
 * Drives one client connection through the proxy. The constructor connects over IPv6 loopback,
 * sends a CONNECT with basic credentials and reads the answer; after that the socket carries the
 * tunnel's bytes. The other calls send, receive and end that stream, and fd() hands the socket to
 * tests directly.
 */
#include "tunnelgate/tests/tunnel_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "testing/ipv6_loopback.h"

namespace tunnel_gate::testing {

Tunnel_client::Tunnel_client(int proxy_port, int backend_port, int receive_buffer)
    : m_fd(edge_testing::connectToIpv6Loopback(proxy_port, receive_buffer)) {
  const std::string target = "localhost:" + std::to_string(backend_port);
  // "IOT.Test:pw" in base64.
  if (!send_all("CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                "\r\nProxy-Authorization: Basic SU9ULlRlc3Q6cHc=\r\n\r\n")) {
    // A failed send leaves the answer empty, so granted() is false.
    return;
  }
  // The backend speaks only when asked, so the answer is all there is.
  char byte = 0;
  while (m_answer.find("\r\n\r\n") == std::string::npos && ::recv(m_fd, &byte, 1, 0) == 1) m_answer += byte;
}

Tunnel_client::~Tunnel_client() {
  if (m_fd >= 0) ::close(m_fd);
}

bool Tunnel_client::send_all(const std::string& bytes) const {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  return true;
}

bool Tunnel_client::send_urgent(char byte) const { return ::send(m_fd, &byte, 1, MSG_NOSIGNAL | MSG_OOB) == 1; }

std::string Tunnel_client::receive(std::size_t size) const {
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::recv(m_fd, bytes.data() + done, size - done, 0);
    // End of stream or an error stops early, and the string is cut to what arrived.
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  bytes.resize(done);
  return bytes;
}

std::string Tunnel_client::receive_until_end(bool* reset) const {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t count = ::recv(m_fd, chunk, sizeof chunk, 0);
    if (count <= 0) {
      if (reset != nullptr) *reset = count < 0 && errno == ECONNRESET;
      return bytes;
    }
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

bool Tunnel_client::closed_within(std::chrono::milliseconds limit) const {
  pollfd entry{m_fd, POLLIN, 0};
  // A timeout or a poll error counts as not closed.
  if (::poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte = 0;
  // Readable with 0 (FIN) or an error (reset) means closed. A readable data byte means not closed,
  // and that byte is taken from the stream.
  return ::recv(m_fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

void Tunnel_client::shut_write() const { ::shutdown(m_fd, SHUT_WR); }

void Tunnel_client::reset() {
  // Linger on with a zero timeout turns the close into a reset.
  linger option{1, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close();
}

void Tunnel_client::close() {
  ::close(m_fd);
  // Marks the descriptor gone so the destructor does not close it again.
  m_fd = -1;
}

}  // namespace tunnel_gate::testing
