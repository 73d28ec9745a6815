// Writing unsigned values into big-endian bit fields of a byte buffer, the
// layout in which the diagnostic manager expects internally built answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dm_handler {

// Results of writeBitField.
inline constexpr int kBitFieldWritten = 0;
inline constexpr int kBitFieldRefused = 2;

// Writes `value` into the field that runs from bit `startBit` of byte
// `startByte` to bit `endBit` of byte `endByte`, both included. Bits are
// numbered 0 (most significant) to 7 within a byte, and the bytes of the field
// form one big-endian number, so the value's least significant bit lands on
// the end bit. Bits outside the field keep their values.
//
// Refuses (kBitFieldRefused, buffer unchanged) a field that lies outside the
// buffer, runs backwards, names a bit above 7, spans more than five bytes or
// more than 32 bits, and a mode above 2 (the mode has no other effect).
int writeBitField(std::span<std::uint8_t> buffer, std::size_t startByte, unsigned startBit,
                  std::size_t endByte, unsigned endBit, unsigned mode, std::uint32_t value);

}  // namespace dm_handler
