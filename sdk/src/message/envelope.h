// The SDK envelope: a payload with its type URL and the publication's options
// as typed key/value pairs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/src/message/serializable.h"

namespace fennic::clsdk::message {

class AnyMessage final : public protoless::Message {
 public:
  AnyMessage() = default;
  AnyMessage(std::string url, std::string bytes) : typeUrl(std::move(url)), value(std::move(bytes)) {}

  void serialize(protoless::ISerializer& serializer) const override;
  // Valid unless it carries a value without a type URL.
  bool deserialize(protoless::IDeserializer& deserializer) override;

  std::string typeUrl;  // field 1
  std::string value;    // field 2, the payload bytes
};

class KeyValue final : public protoless::Message {
 public:
  // The field number that carries each kind of value; it doubles as the tag.
  static constexpr uint8_t kBoolTag = 10;
  static constexpr uint8_t kBytesTag = 13;
  static constexpr uint8_t kStringTag = 14;
  static constexpr uint8_t kUInt32Tag = 15;
  static constexpr uint8_t kUInt64Tag = 16;
  static constexpr uint8_t kSInt32Tag = 17;
  static constexpr uint8_t kSInt64Tag = 18;

  KeyValue() = default;
  KeyValue(std::string name, bool value);
  KeyValue(std::string name, const std::vector<uint8_t>& value);
  KeyValue(std::string name, std::string value);
  KeyValue(std::string name, const char* value) : KeyValue(std::move(name), std::string(value)) {}
  KeyValue(std::string name, uint32_t value);
  KeyValue(std::string name, uint64_t value);
  KeyValue(std::string name, int32_t value);
  KeyValue(std::string name, int64_t value);

  void serialize(protoless::ISerializer& serializer) const override;
  // Reads every value field; the tag stays 0. Valid when the key is not empty.
  bool deserialize(protoless::IDeserializer& deserializer) override;

  std::string key;  // field 1
  uint8_t tag = 0;  // not on the wire
  bool boolValue = false;
  std::string bytesValue;
  std::string stringValue;
  uint32_t uint32Value = 0;
  uint64_t uint64Value = 0;
  int32_t sint32Value = 0;
  int64_t sint64Value = 0;
};

class Envelope final : public protoless::Message {
 public:
  // The pairs (field 4, repeated) are written before the any message (field 3).
  void serialize(protoless::ISerializer& serializer) const override;
  // Pairs are read until the first that fails; the envelope is then valid when
  // nothing is left or the any message reads as valid.
  bool deserialize(protoless::IDeserializer& deserializer) override;

  AnyMessage anyMessage;          // field 3
  std::vector<KeyValue> keyValues;  // field 4
};

}  // namespace fennic::clsdk::message
