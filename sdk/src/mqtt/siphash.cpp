/*
 * Computes SipHash-2-4 with a 128-bit result. The key's two little-endian words seed the four-word
 * state, each full 8-byte block is mixed in with two rounds, a final block carries the leftover
 * bytes and the length, and four rounds per output word give the two 64-bit halves.
 */
#include "sdk/src/mqtt/siphash.h"

namespace fennic::clsdk::mqtt {
namespace {

// The shift counts used here are 13 to 32, never 0, so the right shift stays below 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

std::uint64_t readLe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Reads from the highest byte down, so p[0] ends in the low bits: the bytes 01 00 00 00 00 00 00
  // 00 give 1.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void writeLe64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
  std::uint64_t finish(std::uint8_t marker) {
    v2 ^= marker;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace

SipHash128 sipHash24_128(const SipHashKey& key, const std::uint8_t* data, std::size_t size) {
  const std::uint64_t k0 = readLe64(key.data());
  const std::uint64_t k1 = readLe64(key.data() + 8);
  State s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
          0x7465646279746573ULL ^ k1};
  s.v1 ^= 0xee;  // 128-bit output mode

  const std::size_t whole = size - size % 8;
  for (std::size_t i = 0; i < whole; i += 8) s.compress(readLe64(data + i));

  // Only the length's low byte goes into the top byte: for 11 bytes, last starts as 0x0B << 56 and
  // then takes the three trailing bytes in its low bits.
  std::uint64_t last = static_cast<std::uint64_t>(size & 0xff) << 56;
  for (std::size_t i = 0; i < size % 8; ++i) last |= static_cast<std::uint64_t>(data[whole + i]) << (8 * i);
  s.compress(last);

  SipHash128 out{};
  writeLe64(out.data(), s.finish(0xee));
  // Changing v1 between the two finishes makes the upper eight bytes differ from the lower eight;
  // finish(0) leaves v2 as it is.
  s.v1 ^= 0xdd;
  writeLe64(out.data() + 8, s.finish(0));
  return out;
}

}  // namespace fennic::clsdk::mqtt
