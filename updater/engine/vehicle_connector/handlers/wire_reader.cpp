/*
 * Reads protobuf wire format from a string_view that each successful read shortens from the front.
 * Calls must follow the wire order: key() for each field, then exactly one of varint(), text() or
 * skip() for its value. Reads of known fields check the wire type before touching any bytes and
 * fail with a text naming the message and the field. Failures at key level or during a skip name
 * neither. Groups are skipped recursively up to a fixed depth.
 */
#include "updater/engine/vehicle_connector/handlers/wire_reader.h"

#include <fmt/format.h>

#include "updater/common/text/utf8.h"

namespace updater::vehicle_connector::handlers {

namespace {
// Nesting bound for groups in skip; a group at depth 100 fails instead of recursing further.
constexpr int kRecursionLimit = 100;
}

std::string_view wireTypeName(WireType type) noexcept {
  switch (type) {
    case WireType::Varint: return "Varint";
    case WireType::SixtyFourBit: return "SixtyFourBit";
    case WireType::LengthDelimited: return "LengthDelimited";
    case WireType::StartGroup: return "StartGroup";
    case WireType::EndGroup: return "EndGroup";
    case WireType::ThirtyTwoBit: return "ThirtyTwoBit";
  }
  // Reached only for values outside the enumerators; key() rejects wire types above 5, so it never
  // produces one.
  return "?";
}

std::string WireReader::fail(std::string_view field, std::string_view reason) const {
  // An empty field leaves out the Message.field part; key() and skip() use this for errors not
  // tied to a known field.
  if (field.empty()) return fmt::format("failed to decode Protobuf message: {}", reason);
  return fmt::format("failed to decode Protobuf message: {}.{}: {}", m_message, field, reason);
}

// Base-128, low group first: each byte gives 7 bits and a set high bit means another byte follows.
// For example, 0x96 0x01 gives 0x16 | (1 << 7) = 150. m_rest is shortened only on success.
std::optional<std::uint64_t> WireReader::rawVarint() {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (i >= m_rest.size()) return std::nullopt;
    const auto byte = static_cast<std::uint8_t>(m_rest[i]);
    // The tenth byte is shifted by 63, so only 0 or 1 fits in 64 bits; 0x7f there is refused as an
    // invalid varint.
    if (i == 9 && byte > 1) return std::nullopt;  // beyond 64 bits
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      m_rest.remove_prefix(i + 1);
      return value;
    }
  }
  // Ten bytes that all carry the continuation bit.
  return std::nullopt;
}

tl::expected<std::pair<std::uint32_t, WireType>, std::string> WireReader::key() {
  const auto raw = rawVarint();
  if (!raw) return tl::unexpected(fail("", "invalid varint"));
  if (*raw > 0xFFFFFFFFull) return tl::unexpected(fail("", fmt::format("invalid key value: {}", *raw)));
  // The low three bits hold the wire type and the rest hold the number: key 0x0f gives type 7 and
  // fails here, and key 0x00 gives number 0 and fails below.
  const auto type = *raw & 7;
  if (type > 5) return tl::unexpected(fail("", fmt::format("invalid wire type value: {}", type)));
  const auto number = static_cast<std::uint32_t>(*raw >> 3);
  if (number == 0) return tl::unexpected(fail("", "invalid tag value: 0"));
  return std::pair{number, static_cast<WireType>(type)};
}

tl::expected<std::uint64_t, std::string> WireReader::varint(std::string_view field, WireType actual) {
  if (actual != WireType::Varint) {
    return tl::unexpected(
        fail(field, fmt::format("invalid wire type: {} (expected Varint)", wireTypeName(actual))));
  }
  const auto value = rawVarint();
  if (!value) return tl::unexpected(fail(field, "invalid varint"));
  return *value;
}

tl::expected<std::string, std::string> WireReader::text(std::string_view field, WireType actual) {
  if (actual != WireType::LengthDelimited) {
    return tl::unexpected(
        fail(field, fmt::format("invalid wire type: {} (expected LengthDelimited)", wireTypeName(actual))));
  }
  const auto length = rawVarint();
  if (!length) return tl::unexpected(fail(field, "invalid varint"));
  // The length is compared with what remains after the length varint itself: for 0x0a 0x05 0x01,
  // one byte remains against 5, so this is a buffer underflow.
  if (*length > m_rest.size()) return tl::unexpected(fail(field, "buffer underflow"));
  std::string value(m_rest.substr(0, *length));
  m_rest.remove_prefix(*length);
  // The bytes are taken before the UTF-8 check, so the reader has already moved past the field
  // when this check fails.
  if (!text::isValidUtf8(value)) return tl::unexpected(fail(field, "invalid string value: data is not UTF-8 encoded"));
  return value;
}

tl::expected<void, std::string> WireReader::skip(std::uint32_t number, WireType type, int depth) {
  switch (type) {
    case WireType::Varint:
      // The value is read only to move past it and is then dropped.
      if (!rawVarint()) return tl::unexpected(fail("", "invalid varint"));
      return {};
    case WireType::SixtyFourBit:
    case WireType::ThirtyTwoBit: {
      const std::size_t size = type == WireType::SixtyFourBit ? 8 : 4;
      if (m_rest.size() < size) return tl::unexpected(fail("", "buffer underflow"));
      m_rest.remove_prefix(size);
      return {};
    }
    case WireType::LengthDelimited: {
      const auto length = rawVarint();
      if (!length) return tl::unexpected(fail("", "invalid varint"));
      if (*length > m_rest.size()) return tl::unexpected(fail("", "buffer underflow"));
      m_rest.remove_prefix(*length);
      return {};
    }
    case WireType::StartGroup: {
      // The outermost group arrives with depth 0, and each nested group adds 1.
      if (depth >= kRecursionLimit) return tl::unexpected(fail("", "recursion limit reached"));
      for (;;) {
        // A group that reaches the end of input before its end tag fails.
        if (atEnd()) return tl::unexpected(fail("", "buffer underflow"));
        auto inner = key();
        if (!inner) return tl::unexpected(inner.error());
        if (inner->second == WireType::EndGroup) {
          // The end tag must carry the group's own number: group 7 opened by 0x3b closes only with
          // 0x3c.
          if (inner->first != number) return tl::unexpected(fail("", "unexpected end group tag"));
          return {};
        }
        auto skipped = skip(inner->first, inner->second, depth + 1);
        if (!skipped) return skipped;
      }
    }
    case WireType::EndGroup:
      // An end tag here has no open group to close.
      return tl::unexpected(fail("", "unexpected end group tag"));
  }
  return {};
}

}  // namespace updater::vehicle_connector::handlers
