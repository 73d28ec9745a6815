// A TCP server on 127.0.0.1 at a port the kernel picks, with a backlog deep
// enough for hundreds of clients connecting at once: an accept loop on its
// own thread hands each connection to a handler on a thread of its own, and
// everything stops and is joined when the server goes (once every handler
// has returned).
#pragma once

#include <functional>
#include <thread>

#include "testing/connection_threads.h"

namespace edge_testing {

class LoopbackServer {
 public:
  // The handler runs on a thread of its own per connection and owns the
  // descriptor. A receive buffer size above 0 is set on the listening socket,
  // so that every connection it accepts keeps a window that small.
  explicit LoopbackServer(std::function<void(int fd)> handler, int receiveBuffer = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }

 private:
  void acceptLoop();

  std::function<void(int)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::thread accepting_;
};

}  // namespace edge_testing
