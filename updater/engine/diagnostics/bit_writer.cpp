/*
 * Packs fields of any width into bytes, most significant bit first, appending bytes only as bits
 * need them.
 */
#include "updater/engine/diagnostics/bit_writer.h"

namespace updater::diagnostics {

void BitWriter::write(std::uint64_t value, unsigned bits) {
  // Counts i from bits-1 down to 0. On a fresh writer, write(5, 3) gives the byte 0xA0.
  for (unsigned i = bits; i-- > 0;) {
    // m_used starts at 8, so the first bit always opens a fresh zero byte.
    if (m_used == 8) {
      m_bytes.push_back(0);
      m_used = 0;
    }
    if ((value >> i) & 1u) m_bytes.back() = static_cast<std::uint8_t>(m_bytes.back() | (0x80u >> m_used));
    ++m_used;
  }
}

void BitWriter::writeBytes(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) write(data[i], 8);
}

}  // namespace updater::diagnostics
