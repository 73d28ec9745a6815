// Strict base64 decoding of outside input: the standard alphabet with padding
// (RFC 4648 section 4, as in certificates and "x5c") and the URL alphabet
// without padding (section 5, as in compact JWS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater::encoding {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet; the length must be a multiple of four with "=" padding
// only at the end. Nothing else (no white space) is accepted.
std::optional<Bytes> decode_base64(std::string_view text);

// URL alphabet without padding; a length of 1 modulo 4 is refused.
std::optional<Bytes> decode_base64url(std::string_view text);

std::string encode_base64(const Bytes& bytes);
std::string encode_base64(std::string_view bytes);

}  // namespace updater::encoding
