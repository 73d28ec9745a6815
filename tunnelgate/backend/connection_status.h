#pragma once

#include <cstdint>

namespace tunnel_gate {

// What became of a client's backend connection.
enum class Connection_status : std::uint8_t { connected = 0, not_allowed = 1, failed = 2 };

}  // namespace tunnel_gate
