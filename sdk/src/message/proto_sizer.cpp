/*
 * Adds up the encoded length of each field instead of writing it, using the same key and varint
 * sizes as the serializer.
 */
#include "sdk/src/message/proto_sizer.h"

#include "sdk/src/message/wire.h"

namespace fennic::clsdk::protoless {

size_t ProtoSizer::sizeOf(const ISerializable& message) {
  ProtoSizer sizer;
  message.serialize(sizer);
  return sizer.size();
}

void ProtoSizer::putVarint(uint8_t field, uint64_t value) {
  // Example: field 3 with value 300 costs 1 key byte (key 24) plus 2 value bytes, so 3 in all.
  size_ += wire::varintSize(wire::fieldKey(field, wire::kVarint)) + wire::varintSize(value);
}

void ProtoSizer::putDelimited(uint8_t field, const uint8_t* /*data*/, size_t size) {
  size_ += wire::varintSize(wire::fieldKey(field, wire::kDelimited)) + wire::varintSize(size) + size;
}

void ProtoSizer::putSerializable(uint8_t field, const ISerializable& /*value*/, size_t size) {
  putDelimited(field, nullptr, size);
}

}  // namespace fennic::clsdk::protoless
