// Writes fields in the protocol-buffers wire format (varint and
// length-delimited fields, field numbers 1 to 255).
#pragma once

#include <bitset>

#include "message/serializable.h"

namespace fennic::clsdk::protoless {

class ProtoSerializer final : public ISerializer {
 public:
  ProtoSerializer();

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
  std::shared_ptr<std::vector<uint8_t>> getEncodedBytes() override { return buffer_; }

 private:
  // An embedded message is written straight into its parent's buffer, with a
  // list of written numbers of its own.
  explicit ProtoSerializer(std::shared_ptr<std::vector<uint8_t>> buffer);

  bool writeVarintField(uint8_t field, uint64_t value);
  bool writeDelimited(uint8_t field, const uint8_t* data, size_t size, bool repeated);

  std::bitset<256> written_;
  std::shared_ptr<std::vector<uint8_t>> buffer_;
};

}  // namespace fennic::clsdk::protoless
