/*
 * Gives the wire layout of the envelope, its pairs and the version message for the protoless
 * codec. Each serialize writes fields through the shared ISerializer calls; each deserialize pulls
 * fields by number and reports whether the result is valid. An Envelope nests one AnyMessage as
 * field 3 and repeated KeyValue pairs as field 4. A KeyValue writes its key, then one value under
 * the field number kept in tag. A Version is three uint32 fields.
 */
#include "sdk/src/message/envelope.h"

#include "sdk/src/message/version_message.h"

namespace fennic::clsdk::message {

using protoless::IDeserializer;
using protoless::ISerializer;

void AnyMessage::serialize(ISerializer& serializer) const {
  serializer.writeString(1, typeUrl, false);
  serializer.writeString(2, value, false);
}

bool AnyMessage::deserialize(IDeserializer& deserializer) {
  typeUrl = deserializer.readString(1);
  value = deserializer.readString(2);
  // Example: empty URL and empty value is valid; empty URL with payload bytes is invalid; any
  // non-empty URL is valid.
  return !typeUrl.empty() || value.empty();
}

KeyValue::KeyValue(std::string name, bool value) : key(std::move(name)), tag(kBoolTag), boolValue(value) {}
KeyValue::KeyValue(std::string name, const std::vector<uint8_t>& value)
    : key(std::move(name)), tag(kBytesTag), bytesValue(value.begin(), value.end()) {}
KeyValue::KeyValue(std::string name, std::string value)
    : key(std::move(name)), tag(kStringTag), stringValue(std::move(value)) {}
KeyValue::KeyValue(std::string name, uint32_t value) : key(std::move(name)), tag(kUInt32Tag), uint32Value(value) {}
KeyValue::KeyValue(std::string name, uint64_t value) : key(std::move(name)), tag(kUInt64Tag), uint64Value(value) {}
KeyValue::KeyValue(std::string name, int32_t value) : key(std::move(name)), tag(kSInt32Tag), sint32Value(value) {}
KeyValue::KeyValue(std::string name, int64_t value) : key(std::move(name)), tag(kSInt64Tag), sint64Value(value) {}

void KeyValue::serialize(ISerializer& serializer) const {
  // A default-constructed pair (tag 0) writes nothing. A failed key write stops the value as well,
  // which with a FieldWriter happens for an empty key.
  if (tag == 0 || !serializer.writeString(1, key, false)) return;
  switch (tag) {
    case kBoolTag: serializer.writeBool(tag, boolValue); break;
    // bytesValue is held as a string, so bytes and text values both go through writeString.
    case kBytesTag: serializer.writeString(tag, bytesValue, false); break;
    case kStringTag: serializer.writeString(tag, stringValue, false); break;
    case kUInt32Tag: serializer.writeUInt32(tag, uint32Value); break;
    case kUInt64Tag: serializer.writeUInt64(tag, uint64Value); break;
    case kSInt32Tag: serializer.writeSInt32(tag, sint32Value); break;
    case kSInt64Tag: serializer.writeSInt64(tag, sint64Value); break;
    default: break;  // an unknown tag carries the key only
  }
}

bool KeyValue::deserialize(IDeserializer& deserializer) {
  key = deserializer.readString(1);
  // The tag is not on the wire, so every value field is tried; the absent ones come back 0, false
  // or empty.
  boolValue = deserializer.readBool(kBoolTag);
  bytesValue = deserializer.readString(kBytesTag);
  stringValue = deserializer.readString(kStringTag);
  uint32Value = deserializer.readUInt32(kUInt32Tag);
  uint64Value = deserializer.readUInt64(kUInt64Tag);
  sint32Value = deserializer.readSInt32(kSInt32Tag);
  sint64Value = deserializer.readSInt64(kSInt64Tag);
  return !key.empty();
}

void Envelope::serialize(ISerializer& serializer) const {
  // repeated=true lets field 4 appear once per pair. The any message follows as a single field 3.
  for (const KeyValue& pair : keyValues) serializer.writeSerializable(4, pair, true);
  serializer.writeSerializable(3, anyMessage, false);
}

bool Envelope::deserialize(IDeserializer& deserializer) {
  while (true) {
    KeyValue pair;
    // Stops at the first pair that is absent or fails to read, e.g. one with an empty key.
    if (!deserializer.readDeserializable(4, pair)) break;
    if (keyValues.empty()) keyValues.reserve(4);
    keyValues.push_back(std::move(pair));
  }
  return deserializer.readDeserializable(3, anyMessage);
}

void Version::serialize(ISerializer& serializer) const {
  serializer.writeUInt32(1, majorNumber);
  serializer.writeUInt32(2, minorNumber);
  serializer.writeUInt32(3, patchNumber);
}

bool Version::deserialize(IDeserializer& deserializer) {
  majorNumber = deserializer.readUInt32(1);
  minorNumber = deserializer.readUInt32(2);
  patchNumber = deserializer.readUInt32(3);
  // A version of 0.0.0 reads as invalid, since every field decodes to zero when absent.
  return majorNumber != 0 || minorNumber != 0 || patchNumber != 0;
}

}  // namespace fennic::clsdk::message
