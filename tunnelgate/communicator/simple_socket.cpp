/*
 * Builds the listening socket in a fixed order: a TCP IPv6 socket, SO_REUSEADDR, optional send and
 * receive time-outs, a bind to the first address of the host name that accepts it, then listen.
 * Each step logs and returns false on failure. The local Network_socket then closes the half-made
 * descriptor when it goes out of scope. Only a socket that listens replaces m_server_socket, and
 * the move assignment closes the descriptor that was there before.
 */
#include "tunnelgate/communicator/simple_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {

Simple_socket::Simple_socket(System_calls& system_calls, int port, int backlog, int timeout_ms, std::string host_name)
    : m_port(port),
      m_backlog(backlog),
      m_timeout_ms(timeout_ms),
      m_host_name(std::move(host_name)),
      m_system_calls(system_calls) {}

Simple_socket::~Simple_socket() { m_server_socket.shutdown_and_close(); }

bool Simple_socket::initialize() {
  addrinfo hints{};
  // AI_PASSIVE is ignored when a host name is given, so the bind goes to that name's addresses;
  // AI_CANONNAME makes getaddrinfo set ai_canonname on the first entry, which the log lines use.
  hints.ai_flags = AI_PASSIVE | AI_CANONNAME;
  hints.ai_family = AF_INET6;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  return create_server_socket(hints);
}

bool Simple_socket::create_server_socket(const addrinfo& hints) {
  Network_socket socket = m_system_calls.os_socket(hints.ai_family, hints.ai_socktype, hints.ai_protocol);
  const int fd = socket.get_fd();
  // os_socket wraps -1 for a failed open, so this one check covers the failure.
  if (fd == System_calls::error_value) {
    TG_WARN("OS did not provide a socket descriptor!");
    return false;
  }
  if (m_system_calls.os_set_reuse_address(fd) == System_calls::error_value) {
    TG_WARN("setsockopt() failed when setting SO_REUSEADDR!");
    return false;
  }
  TG_TRACE("SO_REUSEADDR property set");
  if (!set_timeout(fd)) {
    TG_WARN("Could not specify timeout value with setsockopt().");
    return false;
  }
  TG_TRACE("Timeout configured successfully.");
  if (!bind_address_to_socket(fd, hints)) {
    TG_WARN("Socket bind failed!");
    return false;
  }
  TG_TRACE("Socket bind successful.");
  if (m_system_calls.os_listen(fd, m_backlog) == System_calls::error_value) {
    TG_WARN("Socket listen failed!");
    return false;
  }
  TG_TRACE("Socket listen successful.");
  // Reached only after listen succeeded; the move assignment closes any previously held listening
  // descriptor.
  m_server_socket = std::move(socket);
  TG_DEBUG("TCP server socket initialization complete");
  return true;
}

bool Simple_socket::set_timeout(int fd) {
  if (m_timeout_ms == -1) {
    TG_DEBUG("No timeout value specified.");
    return true;
  }
  // Splits milliseconds into timeval parts, e.g. 2500 gives 2 seconds and 500000 microseconds.
  const long seconds = m_timeout_ms / 1000;
  const long microseconds = (m_timeout_ms % 1000) * 1000L;
  // Both options must succeed; the send time-out is set first, and a failure there skips the
  // receive one.
  return m_system_calls.os_set_socket_timeout(fd, seconds, microseconds, SO_SNDTIMEO) != System_calls::error_value &&
         m_system_calls.os_set_socket_timeout(fd, seconds, microseconds, SO_RCVTIMEO) != System_calls::error_value;
}

bool Simple_socket::bind_address_to_socket(int fd, const addrinfo& hints) {
  // The port goes in as a service string, e.g. 8080 becomes "8080".
  addrinfo* list = m_system_calls.os_getaddrinfo(m_host_name, std::to_string(m_port), hints);
  if (list == nullptr) {
    TG_INFO("Constructing server address failed!");
    return false;
  }
  std::string name;
  // Tries each resolved address in turn and stops at the first bind that succeeds; name keeps the
  // last canonical name seen, so later entries without one log under the first entry's name.
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_canonname == nullptr) {
      TG_INFO("Failed to read the canonname.");
    } else {
      name = entry->ai_canonname;
    }
    if (m_system_calls.os_bind(fd, entry) != System_calls::error_value) {
      TG_TRACE("Bind successful to %s", name.c_str());
      // The list is freed on both the success path and the exhausted path.
      m_system_calls.os_freeaddrinfo(list);
      return true;
    }
    TG_INFO("Could not bind to %s", name.c_str());
  }
  TG_INFO("Constructing server address failed!");
  m_system_calls.os_freeaddrinfo(list);
  return false;
}

Network_socket Simple_socket::accept_client() {
  // error_value is -1, so without a listening socket this wraps -1 and never calls accept.
  if (m_server_socket.get_fd() == System_calls::error_value) return Network_socket(System_calls::error_value);
  return m_system_calls.os_accept(m_server_socket.get_fd());
}

const Network_socket& Simple_socket::get_socket() const { return m_server_socket; }

void Simple_socket::close_socket() {
  TG_DEBUG("Closing TCP server socket.");
  m_server_socket.shutdown_and_close();
}

}  // namespace tunnel_gate
