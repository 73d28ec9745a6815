#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace connectors::diag_connector::measurement {

// Copies at most 120 bytes of the text into the field and clears the rest of
// it, so a shorter list never leaves the tail of the previous one behind.
void copy_slice_max_bytes(std::array<std::uint8_t, 120>& field, std::string_view text) noexcept;

}  // namespace connectors::diag_connector::measurement
