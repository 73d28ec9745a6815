// The floor for a relay through kernel pipes: per connection a connection to
// the backend and two blocking splice loops, one per direction. No request
// is read; it forwards plain TCP like haproxy's TCP mode.
#pragma once

#include "testing/loopback_server.h"

namespace bench {

class Splice_relay {
 public:
  explicit Splice_relay(int backend_port);
  int port() const { return m_listener.port(); }

 private:
  void relay(int client) const;

  int m_backend_port;
  edge_testing::LoopbackServer m_listener;
};

}  // namespace bench
