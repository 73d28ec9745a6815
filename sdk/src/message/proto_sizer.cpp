#include "message/proto_sizer.h"

#include "message/wire.h"

namespace fennic::clsdk::protoless {

size_t ProtoSizer::sizeOf(const ISerializable& message) {
  ProtoSizer sizer;
  message.serialize(sizer);
  return sizer.size();
}

bool ProtoSizer::countVarint(uint8_t field, uint64_t value) {
  if (value == 0 || written_.test(field)) return false;
  written_.set(field);
  size_ += wire::varintSize(wire::fieldKey(field, wire::kVarint)) + wire::varintSize(value);
  return true;
}

bool ProtoSizer::countDelimited(uint8_t field, size_t size, bool repeated) {
  if ((!repeated && written_.test(field)) || size == 0) return false;
  written_.set(field);
  size_ += wire::varintSize(wire::fieldKey(field, wire::kDelimited)) + wire::varintSize(size) + size;
  return true;
}

bool ProtoSizer::writeBytes(uint8_t field, const std::vector<uint8_t>& value, bool repeated) {
  return countDelimited(field, value.size(), repeated);
}
bool ProtoSizer::writeString(uint8_t field, const std::string& value, bool repeated) {
  return countDelimited(field, value.size(), repeated);
}
bool ProtoSizer::writeSerializable(uint8_t field, const ISerializable& value, bool repeated) {
  if (!repeated && written_.test(field)) return false;
  return countDelimited(field, sizeOf(value), repeated);
}
bool ProtoSizer::writeInt64(uint8_t field, int64_t value) { return countVarint(field, static_cast<uint64_t>(value)); }
bool ProtoSizer::writeInt32(uint8_t field, int32_t value) { return countVarint(field, static_cast<uint32_t>(value)); }
bool ProtoSizer::writeSInt64(uint8_t field, int64_t value) { return countVarint(field, wire::zigzag64(value)); }
bool ProtoSizer::writeSInt32(uint8_t field, int32_t value) { return countVarint(field, wire::zigzag32(value)); }
bool ProtoSizer::writeUInt64(uint8_t field, uint64_t value) { return countVarint(field, value); }
bool ProtoSizer::writeUInt32(uint8_t field, uint32_t value) { return countVarint(field, value); }
bool ProtoSizer::writeBool(uint8_t field, bool value) { return countVarint(field, value ? 1 : 0); }

}  // namespace fennic::clsdk::protoless
