/*
 * Table tests of writeBitField. A field runs from (startByte, startBit) to (endByte, endBit), with
 * bit 0 the most significant bit of a byte. The value is written big endian and cut to the field's
 * width, and bits outside the field keep their old values. Bad fields give kBitFieldRefused and
 * leave the buffer unchanged.
 */
#include "routinegate/autosar/dm_handler/bit_field.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace dm_handler {
namespace {

using Bytes = std::vector<std::uint8_t>;

// writeBitField's field arguments in call order.
struct Field {
  std::size_t startByte;
  unsigned startBit;
  std::size_t endByte;
  unsigned endBit;
  unsigned mode;
};

struct WriteCase {
  const char* name;
  Bytes before;
  Field field;
  std::uint32_t value;
  Bytes after;
};

// Example "field across two bytes": bits 6–7 of byte 0 and bits 0–1 of byte 1 are cleared in 0xFF
// 0xFF, which gives 0xFC 0x3F.
TEST(WriteBitField, WritesBigEndianFieldsAndKeepsOtherBits) {
  const std::array<WriteCase, 7> cases{{
      {"24-bit status field", Bytes(9, 0), {0, 0, 2, 7, 0}, 1, {0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"16-bit field after it", Bytes(9, 0), {3, 0, 4, 7, 0}, 4, {0, 0, 0, 0, 4, 0, 0, 0, 0}},
      {"value cut to the width", {0x00}, {0, 4, 0, 7, 0}, 0x1F, {0x0F}},
      {"middle bits of one byte", {0xFF}, {0, 2, 0, 5, 1}, 0x5, {0xD7}},
      {"field across two bytes", {0xFF, 0xFF}, {0, 6, 1, 1, 2}, 0x0, {0xFC, 0x3F}},
      {"all 32 bits replace old bits", {0xAA, 0xAA, 0xAA, 0xAA}, {0, 0, 3, 7, 0}, 0x12345678,
       {0x12, 0x34, 0x56, 0x78}},
      {"five bytes in two steps", Bytes(5, 0xFF), {0, 4, 4, 3, 0}, 0x12345678, {0xF1, 0x23, 0x45, 0x67, 0x8F}},
  }};
  // Each case writes into a fresh copy of its `before` bytes; the name marks any failure.
  for (const auto& c : cases) {
    Bytes buffer = c.before;
    EXPECT_EQ(writeBitField(buffer, c.field.startByte, c.field.startBit, c.field.endByte, c.field.endBit,
                            c.field.mode, c.value),
              kBitFieldWritten)
        << c.name;
    EXPECT_EQ(buffer, c.after) << c.name;
  }
}

// Example "33 bits": from bit 3 of byte 0 to bit 3 of byte 4 is 5 + 3·8 + 4 = 33 bits, one more
// than a 32-bit value holds.
TEST(WriteBitField, RefusesBadFieldsAndLeavesTheBufferAlone) {
  const std::array<std::pair<const char*, Field>, 9> cases{{
      {"start byte after end byte", {3, 0, 2, 7, 0}},
      {"start bit after end bit in one byte", {0, 5, 0, 4, 0}},
      {"end bit 8 in one byte", {0, 0, 0, 8, 0}},
      {"start bit 8 across bytes", {0, 8, 1, 7, 0}},
      {"end bit 8 across bytes", {0, 0, 1, 8, 0}},
      {"six bytes", {0, 7, 5, 0, 0}},
      {"33 bits", {0, 3, 4, 3, 0}},
      {"mode 3", {0, 0, 0, 7, 3}},
      {"end byte outside the buffer", {8, 0, 9, 7, 0}},
  }};
  for (const auto& [name, f] : cases) {
    // The buffer is filled with 0x5A, so any partial write before the refusal would show.
    Bytes buffer(9, 0x5A);
    EXPECT_EQ(writeBitField(buffer, f.startByte, f.startBit, f.endByte, f.endBit, f.mode, 0xFFFFFFFF),
              kBitFieldRefused)
        << name;
    EXPECT_EQ(buffer, Bytes(9, 0x5A)) << name;
  }
  // An empty buffer is refused even for a field inside a single byte.
  EXPECT_EQ(writeBitField({}, 0, 0, 0, 7, 0, 1), kBitFieldRefused);
}

}  // namespace
}  // namespace dm_handler
