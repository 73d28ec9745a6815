/*
 * Writes each field into a shared byte buffer as a key varint, then either a value varint or a
 * length varint followed by the raw bytes.
 */
#include "sdk/src/message/proto_serializer.h"

#include "sdk/src/message/wire.h"

namespace fennic::clsdk::protoless {

using wire::appendVarint;
using wire::fieldKey;

ProtoSerializer::ProtoSerializer() : buffer_(std::make_shared<std::vector<uint8_t>>()) {}

ProtoSerializer::ProtoSerializer(std::shared_ptr<std::vector<uint8_t>> buffer) : buffer_(std::move(buffer)) {}

void ProtoSerializer::putVarint(uint8_t field, uint64_t value) {
  appendVarint(*buffer_, fieldKey(field, wire::kVarint));
  appendVarint(*buffer_, value);
}

void ProtoSerializer::putDelimited(uint8_t field, const uint8_t* data, size_t size) {
  std::vector<uint8_t>& out = *buffer_;
  appendVarint(out, fieldKey(field, wire::kDelimited));
  appendVarint(out, size);
  out.insert(out.end(), data, data + size);
}

void ProtoSerializer::putSerializable(uint8_t field, const ISerializable& value, size_t size) {
  // The size is known, so the body goes straight behind its length.
  appendVarint(*buffer_, fieldKey(field, wire::kDelimited));
  appendVarint(*buffer_, size);
  // The child shares buffer_, so the body is appended right after its length with no copy; size
  // must equal what the body writes.
  ProtoSerializer embedded(buffer_);
  value.serialize(embedded);
}

}  // namespace fennic::clsdk::protoless
