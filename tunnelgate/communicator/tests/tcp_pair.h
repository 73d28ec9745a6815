// Both ends of one TCP connection on the loopback interface.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "testing/free_port.h"

namespace tunnel_gate::testing {

struct Tcp_pair {
  Tcp_pair() {
    int port = 0;
    const int listener = edge_testing::listenOnLoopback(&port);
    client = edge_testing::connectTo("127.0.0.1", port);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (client < 0 || server < 0) throw std::runtime_error("Tcp_pair: no connection");
  }
  ~Tcp_pair() {
    close_client();
    close_server();
  }
  Tcp_pair(const Tcp_pair&) = delete;
  Tcp_pair& operator=(const Tcp_pair&) = delete;

  void close_client() {
    if (client >= 0) ::close(client);
    client = -1;
  }
  void close_server() {
    if (server >= 0) ::close(server);
    server = -1;
  }
  // Closing with a zero linger time sends a reset instead of a FIN.
  void reset_server() {
    linger option{1, 0};
    ::setsockopt(server, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
    close_server();
  }

  int client = -1;
  int server = -1;
};

}  // namespace tunnel_gate::testing
