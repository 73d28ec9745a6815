// Counts the bytes that ProtoSerializer would write, by the same rules, so
// that an encoding is written into a buffer of the right size at once and an
// embedded message's length is known before its body is written.
#pragma once

#include <bitset>

#include "message/serializable.h"

namespace fennic::clsdk::protoless {

class ProtoSizer final : public ISerializer {
 public:
  static size_t sizeOf(const ISerializable& message);

  bool writeBytes(uint8_t field, const std::vector<uint8_t>& value, bool repeated) override;
  bool writeString(uint8_t field, const std::string& value, bool repeated) override;
  bool writeSerializable(uint8_t field, const ISerializable& value, bool repeated) override;
  bool writeInt64(uint8_t field, int64_t value) override;
  bool writeInt32(uint8_t field, int32_t value) override;
  bool writeSInt64(uint8_t field, int64_t value) override;
  bool writeSInt32(uint8_t field, int32_t value) override;
  bool writeUInt64(uint8_t field, uint64_t value) override;
  bool writeUInt32(uint8_t field, uint32_t value) override;
  bool writeBool(uint8_t field, bool value) override;
  // A sizer holds no bytes.
  std::shared_ptr<std::vector<uint8_t>> getEncodedBytes() override { return nullptr; }

  size_t size() const { return size_; }

 private:
  bool countVarint(uint8_t field, uint64_t value);
  bool countDelimited(uint8_t field, size_t size, bool repeated);

  std::bitset<256> written_;
  size_t size_ = 0;
};

}  // namespace fennic::clsdk::protoless
