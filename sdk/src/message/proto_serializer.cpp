#include "message/proto_serializer.h"

#include <cstring>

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
  std::vector<uint8_t>& out = *buffer_;
  const size_t keyStart = out.size();
  appendVarint(out, fieldKey(field, wire::kDelimited));
  const size_t lengthAt = out.size();
  out.push_back(0);  // room for a one-byte length; widened below when needed
  const size_t bodyStart = out.size();
  {
    ProtoSerializer embedded(buffer_);
    value.serialize(embedded);
  }
  const size_t bodySize = out.size() - bodyStart;
  if (bodySize == 0) {
    out.resize(keyStart);  // an embedded message without bytes is left out
    return false;
  }
  const size_t lengthSize = wire::varintSize(bodySize);
  if (lengthSize > 1) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(bodyStart), lengthSize - 1, 0);
  }
  wire::putVarint(out.data() + lengthAt, bodySize);
  written_.set(field);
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
