#include "message/proto_serializer.h"

#include "message/proto_sizer.h"
#include "message/wire.h"

namespace fennic::clsdk::protoless {

using wire::appendVarint;
using wire::fieldKey;

ProtoSerializer::ProtoSerializer() : buffer_(std::make_shared<std::vector<uint8_t>>()) {}

ProtoSerializer::ProtoSerializer(std::shared_ptr<std::vector<uint8_t>> buffer) : buffer_(std::move(buffer)) {}

bool ProtoSerializer::writeVarintField(uint8_t field, uint64_t value) {
  if (value == 0 || written_.test(field)) return false;
  written_.set(field);
  appendVarint(*buffer_, fieldKey(field, wire::kVarint));
  appendVarint(*buffer_, value);
  return true;
}

bool ProtoSerializer::writeDelimited(uint8_t field, const uint8_t* data, size_t size, bool repeated) {
  if ((!repeated && written_.test(field)) || size == 0) return false;
  written_.set(field);
  std::vector<uint8_t>& out = *buffer_;
  appendVarint(out, fieldKey(field, wire::kDelimited));
  appendVarint(out, size);
  out.insert(out.end(), data, data + size);
  return true;
}

bool ProtoSerializer::writeBytes(uint8_t field, const std::vector<uint8_t>& value, bool repeated) {
  return writeDelimited(field, value.data(), value.size(), repeated);
}

bool ProtoSerializer::writeString(uint8_t field, const std::string& value, bool repeated) {
  return writeDelimited(field, reinterpret_cast<const uint8_t*>(value.data()), value.size(), repeated);
}

bool ProtoSerializer::writeSerializable(uint8_t field, const ISerializable& value, bool repeated) {
  if (!repeated && written_.test(field)) return false;
  // Sizing first lets the body go straight behind its length.
  const size_t bodySize = ProtoSizer::sizeOf(value);
  if (bodySize == 0) return false;  // an embedded message without bytes is left out
  written_.set(field);
  std::vector<uint8_t>& out = *buffer_;
  appendVarint(out, fieldKey(field, wire::kDelimited));
  appendVarint(out, bodySize);
  ProtoSerializer embedded(buffer_);
  value.serialize(embedded);
  return true;
}

bool ProtoSerializer::writeInt64(uint8_t field, int64_t value) {
  return writeVarintField(field, static_cast<uint64_t>(value));
}

bool ProtoSerializer::writeInt32(uint8_t field, int32_t value) {
  // The 32-bit pattern: a negative value takes five bytes, not ten.
  return writeVarintField(field, static_cast<uint32_t>(value));
}

bool ProtoSerializer::writeSInt64(uint8_t field, int64_t value) { return writeVarintField(field, wire::zigzag64(value)); }

bool ProtoSerializer::writeSInt32(uint8_t field, int32_t value) { return writeVarintField(field, wire::zigzag32(value)); }

bool ProtoSerializer::writeUInt64(uint8_t field, uint64_t value) { return writeVarintField(field, value); }

bool ProtoSerializer::writeUInt32(uint8_t field, uint32_t value) { return writeVarintField(field, value); }

bool ProtoSerializer::writeBool(uint8_t field, bool value) { return writeVarintField(field, value ? 1 : 0); }

}  // namespace fennic::clsdk::protoless
