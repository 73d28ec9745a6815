// Loopback ports for test servers and peers. Tests never use fixed ports.
#pragma once

#include <string>

namespace edge_testing {

// A port that is free right now on both 127.0.0.1 and [::1]. A server that
// does not report the port it bound (gRPC) is started on it, and the test
// retries on a clash.
int freeLoopbackPort();
std::string freeLoopbackEndpoint();  // "127.0.0.1:<port>"

// A listening TCP socket on 127.0.0.1 at a port the kernel picks; -1 on
// failure. The port goes to *port.
int listenOnLoopback(int* port);

// A TCP connection to an IPv4 host:port; -1 on failure.
int connectTo(const std::string& host, int port);

// Holds a loopback port with a listening socket (without SO_REUSEPORT), so
// that a server asked to listen there cannot.
class TakenLoopbackPort {
 public:
  TakenLoopbackPort();
  ~TakenLoopbackPort();
  TakenLoopbackPort(const TakenLoopbackPort&) = delete;
  TakenLoopbackPort& operator=(const TakenLoopbackPort&) = delete;

  int port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  int fd_ = -1;
};

}  // namespace edge_testing
