// The key of the "SIPHASH-HMAC" enhanced authentication, shared by the SDK
// and the broker's check.
#pragma once

#include <cstdint>
#include <string_view>

#include "sdk/src/mqtt/siphash.h"

namespace fennic::clsdk::mqtt {

// The method announced in CONNECT and named in every AUTH answer.
inline constexpr std::string_view kAuthMethod = "SIPHASH-HMAC";

// Fills a client id shorter than 16 bytes up to the key size. Client and
// broker must agree on it.
inline constexpr std::uint8_t kAuthKeyPadByte = 0x5c;

// The first 16 bytes of the client id, or the whole id padded with padByte.
SipHashKey deriveAuthKey(std::string_view clientId, std::uint8_t padByte = kAuthKeyPadByte);

}  // namespace fennic::clsdk::mqtt
