#pragma once

#include <cstdint>
#include <vector>

namespace updater::diagnostics {

// Appends values most significant bit first; a field takes the lowest `bits`
// bits of its value.
class BitWriter {
 public:
  void write(std::uint64_t value, unsigned bits);
  void writeBytes(const std::uint8_t* data, std::size_t size);
  // The bytes written; a partial last byte is padded with zero bits.
  const std::vector<std::uint8_t>& bytes() const noexcept { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  unsigned m_used = 8;  // bits used in the last byte
};

}  // namespace updater::diagnostics
