// Loopback sockets for test brokers and peers.
#pragma once

#include <string>

namespace sim {

// A listening TCP socket on 127.0.0.1 at a port the kernel picks; -1 on
// failure. The port goes to *port.
int listenOnLoopback(int* port);

// A TCP connection to host:port; -1 on failure.
int connectTo(const std::string& host, int port);

}  // namespace sim
