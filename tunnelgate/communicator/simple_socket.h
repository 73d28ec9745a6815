// The proxy's listening TCP socket, bound only to the addresses of the own
// host name (loopback unless a deployment names another), never to the
// wildcard address.
#pragma once

#include <netdb.h>

#include <string>

#include "tunnelgate/communicator/network_socket.h"
#include "tunnelgate/communicator/system_calls.h"

namespace tunnel_gate {

class Simple_socket {
 public:
  // timeout_ms -1: no send or receive time-out on the listening socket.
  Simple_socket(System_calls& system_calls, int port, int backlog, int timeout_ms, std::string host_name);
  virtual ~Simple_socket();
  Simple_socket(const Simple_socket&) = delete;
  Simple_socket& operator=(const Simple_socket&) = delete;

  // Opens, binds and listens; a socket opened before is closed once the new
  // one listens.
  virtual bool initialize();
  // A non-blocking accepted socket, -1 without a listening socket or a client.
  virtual Network_socket accept_client();
  virtual const Network_socket& get_socket() const;
  virtual void close_socket();

 private:
  bool create_server_socket(const addrinfo& hints);
  bool set_timeout(int fd);
  bool bind_address_to_socket(int fd, const addrinfo& hints);

  int m_port;
  int m_backlog;
  int m_timeout_ms;
  std::string m_host_name;
  Network_socket m_server_socket;
  System_calls& m_system_calls;
};

}  // namespace tunnel_gate
