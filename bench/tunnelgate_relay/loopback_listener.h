// A listening socket on 127.0.0.1 with a backlog deep enough for fifty
// tunnels opened at once, and an accept loop on its own thread that hands
// each connection to a handler and stops when the listener goes.
#pragma once

#include <functional>
#include <thread>

#include "bench/tunnelgate_relay/connection_threads.h"

namespace bench {

class Loopback_listener {
 public:
  // The handler runs on a thread of its own per connection and owns the
  // descriptor.
  explicit Loopback_listener(std::function<void(int fd)> handler);
  ~Loopback_listener();
  Loopback_listener(const Loopback_listener&) = delete;
  Loopback_listener& operator=(const Loopback_listener&) = delete;

  int port() const { return m_port; }

 private:
  void accept_loop();

  std::function<void(int)> m_handler;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_accepting;
};

}  // namespace bench
