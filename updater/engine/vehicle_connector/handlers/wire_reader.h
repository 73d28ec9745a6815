// Protobuf wire format, read field by field. Failures are descriptions in the
// form "failed to decode Protobuf message: <Message>.<field>: <reason>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace updater::vehicle_connector::handlers {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5
};

std::string_view wireTypeName(WireType type) noexcept;

class WireReader {
 public:
  WireReader(std::string_view bytes, std::string_view message) : m_rest(bytes), m_message(message) {}

  bool atEnd() const noexcept { return m_rest.empty(); }
  // The next field's number and wire type.
  tl::expected<std::pair<std::uint32_t, WireType>, std::string> key();
  // A known field's value; the wire type must match.
  tl::expected<std::uint64_t, std::string> varint(std::string_view field, WireType actual);
  tl::expected<std::string, std::string> text(std::string_view field, WireType actual);
  // Skips a field of another number.
  tl::expected<void, std::string> skip(std::uint32_t number, WireType type, int depth = 0);

 private:
  std::optional<std::uint64_t> rawVarint();
  std::string fail(std::string_view field, std::string_view reason) const;

  std::string_view m_rest;
  std::string_view m_message;
};

}  // namespace updater::vehicle_connector::handlers
