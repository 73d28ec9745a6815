// The diagnostic snapshot of the proxy, as the bytes that answer a read of
// its data identifier. The layout is described in the README beside this
// library.
#pragma once

#include <cstdint>
#include <vector>

namespace tunnel_gate {

struct Diagnostic_info {
  std::vector<std::uint8_t> bytes;
};

}  // namespace tunnel_gate
