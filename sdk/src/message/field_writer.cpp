/*
 * Implements the shared FieldWriter rules. Each write checks the field against the written_ bitset
 * and the value for emptiness, marks the field, then hands the value to the subclass's put hook.
 * Integers all reach varint after conversion: zigzag for the signed kinds, 0 or 1 for bool. Bytes
 * and strings go through delimited, and embedded messages are sized with ProtoSizer first.
 */
#include "sdk/src/message/field_writer.h"

#include "sdk/src/message/proto_sizer.h"
#include "sdk/src/message/wire.h"

namespace fennic::clsdk::protoless {

bool FieldWriter::varint(uint8_t field, uint64_t value) {
  // A zero value is skipped without marking the field, so a later non-zero write to the same field
  // still succeeds; writeBool(f, false) writes nothing.
  if (value == 0 || written_.test(field)) return false;
  written_.set(field);
  putVarint(field, value);
  return true;
}

bool FieldWriter::delimited(uint8_t field, const uint8_t* data, size_t size, bool repeated) {
  // Repeated fields bypass the written-once check, but still set the bit.
  if ((!repeated && written_.test(field)) || size == 0) return false;
  written_.set(field);
  putDelimited(field, data, size);
  return true;
}

bool FieldWriter::writeBytes(uint8_t field, const std::vector<uint8_t>& value, bool repeated) {
  return delimited(field, value.data(), value.size(), repeated);
}

bool FieldWriter::writeString(uint8_t field, const std::string& value, bool repeated) {
  return delimited(field, reinterpret_cast<const uint8_t*>(value.data()), value.size(), repeated);
}

bool FieldWriter::writeSerializable(uint8_t field, const ISerializable& value, bool repeated) {
  if (!repeated && written_.test(field)) return false;
  // The size is computed before marking, so an embedded message with no bytes is left out and
  // leaves the field free.
  const size_t size = ProtoSizer::sizeOf(value);
  if (size == 0) return false;
  written_.set(field);
  putSerializable(field, value, size);
  return true;
}

bool FieldWriter::writeInt64(uint8_t field, int64_t value) { return varint(field, static_cast<uint64_t>(value)); }
// The 32-bit pattern: a negative value takes five bytes, not ten.
bool FieldWriter::writeInt32(uint8_t field, int32_t value) { return varint(field, static_cast<uint32_t>(value)); }
// Zigzag keeps small negatives short, e.g. -1 becomes 1 and 1 becomes 2.
bool FieldWriter::writeSInt64(uint8_t field, int64_t value) { return varint(field, wire::zigzag64(value)); }
bool FieldWriter::writeSInt32(uint8_t field, int32_t value) { return varint(field, wire::zigzag32(value)); }
bool FieldWriter::writeUInt64(uint8_t field, uint64_t value) { return varint(field, value); }
bool FieldWriter::writeUInt32(uint8_t field, uint32_t value) { return varint(field, value); }
bool FieldWriter::writeBool(uint8_t field, bool value) { return varint(field, value ? 1 : 0); }

}  // namespace fennic::clsdk::protoless
