/*
 * Decodes standard base64 (padding optional) and base64url (no padding) into bytes, and encodes
 * bytes as padded standard base64. Both decoders share one bit-buffer routine driven by a
 * 256-entry lookup table, built once per alphabet on first use. Failures come back as an empty
 * optional.
 */
#include "updater/backend/encoding/base64.h"

#include <array>

namespace updater::encoding {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Indexed by byte value. Bytes outside the alphabet map to -1, so decode rejects them.
std::array<int, 256> table(std::string_view alphabet) {
  std::array<int, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return values;
}

// Decodes characters of one alphabet, no padding; the unused low bits of the
// last character must be zero, so every text has one decoding only.
std::optional<Bytes> decode(std::string_view text, const std::array<int, 256>& values) {
  // A remainder of one character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    const int value = values[static_cast<unsigned char>(ch)];
    if (value < 0) return std::nullopt;
    // Older bits shift out of the 32-bit buffer. Only the low bits still pending matter.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xffu));
    }
  }
  // Example: "QQ" gives 12 bits, one byte, and 4 leftover bits that must be zero.
  if (bits > 0 && (buffer & ((1u << bits) - 1u)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  static const auto values = table(kStandard);
  // The standard form needs a multiple of 4 characters. Up to two trailing '=' are then stripped.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode(text.substr(0, text.size() - padding), values);
}

std::optional<Bytes> decode_base64url(std::string_view text) {
  static const auto values = table(kUrl);
  return decode(text, values);
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kStandard[(n >> shift) & 63u]);
  }
  // A trailing single byte gives 2 characters plus "==". Two trailing bytes give 3 characters plus
  // "=".
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kStandard[(n >> 18) & 63u]);
    out.push_back(kStandard[(n >> 12) & 63u]);
    out.push_back(i + 1 < bytes.size() ? kStandard[(n >> 6) & 63u] : '=');
    out.push_back('=');
  }
  return out;
}

std::string encode_base64(const Bytes& bytes) {
  return encode_base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace updater::encoding
