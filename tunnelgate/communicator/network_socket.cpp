/*
 * Implements the descriptor owner. Destruction and move assignment release a held socket through
 * shutdown_and_close, and moves leave -1 in the source. Both close paths log what the address
 * helpers report for the descriptor, close it and then store -1, so a second call does nothing.
 */
#include "tunnelgate/communicator/network_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "proxy_support/network_utils.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

Network_socket::~Network_socket() { shutdown_and_close(); }

Network_socket::Network_socket(Network_socket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

Network_socket& Network_socket::operator=(Network_socket&& other) noexcept {
  if (this != &other) {
    // Releases the current descriptor before taking the other one so it is not leaked; the self
    // check keeps a self-move from closing its own socket.
    shutdown_and_close();
    m_fd = std::exchange(other.m_fd, -1);
  }
  return *this;
}

void Network_socket::swap(Network_socket& other) noexcept { std::swap(m_fd, other.m_fd); }

void Network_socket::shutdown_and_close() {
  if (m_fd == -1) return;
  TG_INFO("Disconnecting client from tunnelgate on IP %s, on port %d", Network_utils::get_ip_by_fd(m_fd).c_str(),
          Network_utils::get_port_by_fd(m_fd));
  ::shutdown(m_fd, SHUT_RDWR);
  ::close(m_fd);
  m_fd = -1;
}

void Network_socket::reset_and_close() {
  if (m_fd == -1) return;
  TG_INFO("Resetting connection to tunnelgate on IP %s, on port %d", Network_utils::get_ip_by_fd(m_fd).c_str(),
          Network_utils::get_port_by_fd(m_fd));
  // A linger that is on with a zero time makes close send a reset and drop unsent data, instead of
  // ending the stream in order.
  const linger reset{1, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace tunnel_gate
