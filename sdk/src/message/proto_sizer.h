// Counts the bytes that ProtoSerializer would write, by the same rules, so
// that an encoding is written into a buffer of the right size at once and an
// embedded message's length is known before its body is written.
#pragma once

#include "sdk/src/message/field_writer.h"

namespace fennic::clsdk::protoless {

class ProtoSizer final : public FieldWriter {
 public:
  static size_t sizeOf(const ISerializable& message);

  // A sizer holds no bytes.
  std::shared_ptr<std::vector<uint8_t>> getEncodedBytes() override { return nullptr; }
  size_t size() const { return size_; }

 private:
  void putVarint(uint8_t field, uint64_t value) override;
  void putDelimited(uint8_t field, const uint8_t* data, size_t size) override;
  void putSerializable(uint8_t field, const ISerializable& value, size_t size) override;

  size_t size_ = 0;
};

}  // namespace fennic::clsdk::protoless
