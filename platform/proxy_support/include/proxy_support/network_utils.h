// Address helpers of the proxy support library, used for log lines: the
// local and remote address and port of a descriptor, and the address under
// which the proxy's own host name is known.
#pragma once

#include <string>

namespace tunnel_gate {

class Network_utils {
 public:
  // Set once at start-up, before any thread that logs addresses runs;
  // "::1" until then.
  static void set_own_host_name(const std::string& host_name);
  static std::string get_own_host_name();

  // "" and -1 when the descriptor has no such address.
  static std::string get_ip_by_fd(int fd);
  static int get_port_by_fd(int fd);
  static std::string get_remote_ip_by_fd(int fd);
  static int get_remote_port_by_fd(int fd);

  // The first address of the own host name, "" when it does not resolve.
  static std::string get_ip_by_hostname();
};

}  // namespace tunnel_gate
