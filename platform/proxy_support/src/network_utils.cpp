/*
 * Wraps getsockname, getpeername and getaddrinfo so that callers get text addresses and host-order
 * ports without handling socket structures. ip_of and port_of run one of the two address calls
 * into a sockaddr_storage, which is large enough for either family, and convert the result; any
 * failure becomes "" or -1. The own host name lives in a mutex-guarded global that
 * get_ip_by_hostname resolves.
 */
#include "proxy_support/network_utils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

namespace tunnel_gate {
namespace {

std::mutex g_host_mutex;
std::string g_own_host_name = "::1";  // guarded by g_host_mutex

using Address_query = int (*)(int, sockaddr*, socklen_t*);

bool query(int fd, Address_query call, sockaddr_storage& address) {
  socklen_t length = sizeof(address);
  // A negative descriptor is refused before the call; length starts at the full storage size.
  return fd >= 0 && call(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

std::string to_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
  }
  // Families other than IPv4 and IPv6 leave the zeroed buffer untouched, so the result is "".
  return text;
}

int to_port(const sockaddr* address) {
  if (address->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  if (address->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  return -1;
}

std::string ip_of(int fd, Address_query call) {
  sockaddr_storage address{};
  return query(fd, call, address) ? to_text(reinterpret_cast<sockaddr*>(&address)) : std::string();
}

int port_of(int fd, Address_query call) {
  sockaddr_storage address{};
  return query(fd, call, address) ? to_port(reinterpret_cast<sockaddr*>(&address)) : -1;
}

}  // namespace

void Network_utils::set_own_host_name(const std::string& host_name) {
  std::lock_guard lock(g_host_mutex);
  g_own_host_name = host_name;
}

std::string Network_utils::get_own_host_name() {
  std::lock_guard lock(g_host_mutex);
  return g_own_host_name;
}

std::string Network_utils::get_ip_by_fd(int fd) { return ip_of(fd, ::getsockname); }
int Network_utils::get_port_by_fd(int fd) { return port_of(fd, ::getsockname); }
std::string Network_utils::get_remote_ip_by_fd(int fd) { return ip_of(fd, ::getpeername); }
int Network_utils::get_remote_port_by_fd(int fd) { return port_of(fd, ::getpeername); }

std::string Network_utils::get_ip_by_hostname() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Asks for any address family with stream sockets; only the first entry of the list is used, and
  // the list is freed after it has been copied.
  if (getaddrinfo(get_own_host_name().c_str(), nullptr, &hints, &list) != 0 || list == nullptr) return {};
  std::string text = to_text(list->ai_addr);
  freeaddrinfo(list);
  return text;
}

}  // namespace tunnel_gate
