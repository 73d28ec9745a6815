#pragma once

#include <cstdint>

namespace tunnel_gate {

// valid: usable; invalid_oid: credentials missing or unusable;
// invalid_message: anything else.
enum class Parse_result : std::uint8_t { valid = 0, invalid_oid = 1, invalid_message = 2 };

}  // namespace tunnel_gate
