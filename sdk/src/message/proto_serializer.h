// Writes fields in the protocol-buffers wire format (varint and
// length-delimited fields, field numbers 1 to 255).
#pragma once

#include "sdk/src/message/field_writer.h"

namespace fennic::clsdk::protoless {

class ProtoSerializer final : public FieldWriter {
 public:
  ProtoSerializer();
  std::shared_ptr<std::vector<uint8_t>> getEncodedBytes() override { return buffer_; }

 private:
  // An embedded message is written straight into its parent's buffer, with a
  // list of written numbers of its own.
  explicit ProtoSerializer(std::shared_ptr<std::vector<uint8_t>> buffer);

  void putVarint(uint8_t field, uint64_t value) override;
  void putDelimited(uint8_t field, const uint8_t* data, size_t size) override;
  void putSerializable(uint8_t field, const ISerializable& value, size_t size) override;

  std::shared_ptr<std::vector<uint8_t>> buffer_;
};

}  // namespace fennic::clsdk::protoless
