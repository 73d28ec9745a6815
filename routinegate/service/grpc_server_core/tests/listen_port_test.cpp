/*
 * Runs hasUsablePort over a table of endpoints. Host:port forms pass when the port is decimal and
 * from 1 to 65535, including a bracketed IPv6 host or an empty host, and so do unix: and
 * unix-abstract: addresses. Zero, out-of-range, signed, non-decimal, space-padded, missing or
 * unbracketed-IPv6 ports fail.
 */
#include "routinegate/service/grpc_server_core/listen_port.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace grpc_server_core {
namespace {

TEST(ListenPortTest, TakesOnlyPortsFromOneTo65535AndUnixSockets) {
  // Each pair is an endpoint and the expected answer. "::1:4712" must fail, so a port on an IPv6
  // host counts only after brackets, and the eleven-digit port probes a value past any 32-bit
  // integer.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost:4712", true},      {"127.0.0.1:1", true},         {"0.0.0.0:65535", true},
      {"[::1]:4712", true},          {":4712", true},               {"unix:/run/rg.sock", true},
      {"unix-abstract:rg", true},    {"127.0.0.1:65536", false},    {"127.0.0.1:70000", false},
      {"127.0.0.1:0", false},        {"127.0.0.1:abc", false},      {"127.0.0.1:https", false},
      {"127.0.0.1:-1", false},       {"127.0.0.1:+80", false},      {"127.0.0.1:80x", false},
      {"127.0.0.1: 80", false},      {"127.0.0.1:", false},         {"127.0.0.1", false},
      {"::1", false},                {"::1:4712", false},           {"[::1]", false},
      {"[::1]4712", false},          {"[::1]:70000", false},        {"127.0.0.1:99999999999", false},
  };
  for (const auto& [endpoint, usable] : cases) {
    // Streaming the endpoint names the failing case in the test output.
    EXPECT_EQ(hasUsablePort(endpoint), usable) << endpoint;
  }
}

}  // namespace
}  // namespace grpc_server_core
