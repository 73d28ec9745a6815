/*
 * Copies at most 120 bytes of the text into the fixed field and clears the rest of the field.
 */
#include "updater/engine/diagnostics/copy_slice_max_bytes.h"

#include <algorithm>

namespace connectors::diag_connector::measurement {

void copy_slice_max_bytes(std::array<std::uint8_t, 120>& field, std::string_view text) noexcept {
  const std::size_t n = std::min(text.size(), field.size());
  // The cut counts bytes, not characters, so a multi-byte UTF-8 sequence can be split at the
  // limit.
  std::copy_n(text.begin(), n, field.begin());
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), std::uint8_t{0});
}

}  // namespace connectors::diag_connector::measurement
