// The backend of every row: a client sends the number of bytes it wants
// (8 bytes, host order) and gets that many, then the connection closes.
#pragma once

#include <cstdint>

#include "testing/loopback_server.h"

namespace bench {

class Source_server {
 public:
  Source_server();
  int port() const { return m_listener.port(); }

 private:
  static void serve(int fd);

  edge_testing::LoopbackServer m_listener;
};

}  // namespace bench
