// SipHash-2-4 with 128-bit output, as the enhanced authentication uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace fennic::clsdk::mqtt {

using SipHashKey = std::array<std::uint8_t, 16>;
using SipHash128 = std::array<std::uint8_t, 16>;

// The 16-byte code of data under key: two 64-bit words, each little-endian,
// exactly as the reference implementation writes them for an output of 16.
SipHash128 sipHash24_128(const SipHashKey& key, const std::uint8_t* data, std::size_t size);

}  // namespace fennic::clsdk::mqtt
