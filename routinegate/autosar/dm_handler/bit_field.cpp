#include "routinegate/autosar/dm_handler/bit_field.h"

namespace dm_handler {
namespace {

bool fieldIsValid(std::size_t size, std::size_t startByte, unsigned startBit, std::size_t endByte, unsigned endBit,
                  unsigned mode) {
  if (endByte >= size || startByte > endByte || mode > 2) {
    return false;
  }
  if (startByte == endByte) {
    return startBit <= endBit && endBit <= 7;
  }
  return startBit <= 7 && endBit <= 7 && endByte - startByte < 5;
}

// A field of one to four bytes: read-modify-write of the touched bytes.
void writeWithinWord(std::span<std::uint8_t> buffer, std::size_t startByte, std::size_t endByte, unsigned endBit,
                     unsigned width, std::uint32_t value) {
  std::uint64_t number = 0;
  for (std::size_t i = startByte; i <= endByte; ++i) {
    number = (number << 8) | buffer[i];
  }
  const std::uint64_t mask = (std::uint64_t{1} << width) - 1;
  const unsigned shift = 7 - endBit;
  // The field's old bits are cleared for every width, the full 32 bits
  // included: merging into stale bits would corrupt the value.
  number = (number & ~(mask << shift)) | ((value & mask) << shift);
  for (std::size_t i = endByte + 1; i-- > startByte;) {
    buffer[i] = static_cast<std::uint8_t>(number & 0xFF);
    number >>= 8;
  }
}

}  // namespace

int writeBitField(std::span<std::uint8_t> buffer, std::size_t startByte, unsigned startBit, std::size_t endByte,
                  unsigned endBit, unsigned mode, std::uint32_t value) {
  if (!fieldIsValid(buffer.size(), startByte, startBit, endByte, endBit, mode)) {
    return kBitFieldRefused;
  }
  const std::size_t width = 8 * (endByte - startByte) + endBit + 1 - startBit;
  if (width > 32) {
    return kBitFieldRefused;
  }
  if (endByte - startByte == 4) {
    // Five bytes hold at most 32 field bits only when the field starts late in
    // its first byte; split off the end byte so that each step fits 32 bits.
    const int head = writeBitField(buffer, startByte, startBit, endByte - 1, 7, mode, value >> (endBit + 1));
    if (head != kBitFieldWritten) {
      return kBitFieldRefused;
    }
    return writeBitField(buffer, endByte, 0, endByte, endBit, mode, value & ((1u << (endBit + 1)) - 1));
  }
  writeWithinWord(buffer, startByte, endByte, endBit, static_cast<unsigned>(width), value);
  return kBitFieldWritten;
}

}  // namespace dm_handler
