// The proxy's settings after the command line and the environment were read.
#pragma once

#include <cstdint>

namespace tunnel_gate {

struct Configuration {
  int idle_timeout_s = 300;
  int incomplete_timeout_ms = 10000;
  std::uint16_t port = 8020;
  std::uint8_t max_clients = 8;
  int log_level = 0;  // logging::LogLevel number
  bool testing = false;
};

}  // namespace tunnel_gate
