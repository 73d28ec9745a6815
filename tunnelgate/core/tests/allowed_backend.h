// A backend listening on 127.0.0.1 and a VI connector stand-in file that
// allows "IOT.Test" to localhost at its port and at a closed port.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace tunnel_gate::testing {

class Allowed_backend {
 public:
  Allowed_backend() {
    listener = edge_testing::listenOnLoopback(&port);
    closed_port = edge_testing::freeLoopbackPort();
    const auto path = m_dir.file("vi.json");
    std::ofstream(path) << R"({"sockets": [{"operation": "IOT.Test", "host": "localhost", "port": )" << port
                        << R"(}, {"operation": "IOT.Test", "host": "localhost", "port": )" << closed_port << "}]}";
    ::setenv("VI_CONNECTOR_CONFIG", path.c_str(), 1);
  }
  ~Allowed_backend() {
    ::close(listener);
    ::unsetenv("VI_CONNECTOR_CONFIG");
  }
  Allowed_backend(const Allowed_backend&) = delete;
  Allowed_backend& operator=(const Allowed_backend&) = delete;

  int port = 0;
  int listener = -1;
  int closed_port = 0;

 private:
  edge_testing::TempDir m_dir{"tgb"};
};

}  // namespace tunnel_gate::testing
