// Varint and field-key primitives shared by the serializer and deserializer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fennic::clsdk::protoless::wire {

enum WireType : uint8_t { kVarint = 0, kDelimited = 2 };

inline uint16_t fieldKey(uint8_t field, WireType type) { return static_cast<uint16_t>((field << 3) | type); }

inline size_t varintSize(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

inline void appendVarint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Reads a varint from [pos, end): it runs to the first byte without the high
// bit or to `end`. Groups past the 64th bit are dropped, never shifted in.
inline uint64_t readVarint(const uint8_t* data, size_t& pos, size_t end) {
  uint64_t value = 0;
  unsigned shift = 0;
  while (pos < end) {
    uint8_t byte = data[pos++];
    if (shift < 64) {
      value |= static_cast<uint64_t>(byte & 0x7f) << shift;
      shift += 7;
    }
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

inline uint32_t zigzag32(int32_t n) { return (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31); }
inline uint64_t zigzag64(int64_t n) { return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63); }
inline int32_t unzigzag32(uint32_t n) { return static_cast<int32_t>((n >> 1) ^ (~(n & 1) + 1)); }
inline int64_t unzigzag64(uint64_t n) { return static_cast<int64_t>((n >> 1) ^ (~(n & 1) + 1)); }

}  // namespace fennic::clsdk::protoless::wire
