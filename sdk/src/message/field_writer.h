// The writing rules that every serializer of the codec shares: a zero, false
// or empty value is left out, a field number is written once unless the field
// repeats, an embedded message without bytes is left out. Subclasses say what
// writing a field means (appending bytes, or counting them).
#pragma once

#include <bitset>

#include "sdk/src/message/serializable.h"

namespace fennic::clsdk::protoless {

class FieldWriter : public ISerializer {
 public:
  bool writeBytes(uint8_t field, const std::vector<uint8_t>& value, bool repeated) final;
  bool writeString(uint8_t field, const std::string& value, bool repeated) final;
  bool writeSerializable(uint8_t field, const ISerializable& value, bool repeated) final;
  bool writeInt64(uint8_t field, int64_t value) final;
  bool writeInt32(uint8_t field, int32_t value) final;
  bool writeSInt64(uint8_t field, int64_t value) final;
  bool writeSInt32(uint8_t field, int32_t value) final;
  bool writeUInt64(uint8_t field, uint64_t value) final;
  bool writeUInt32(uint8_t field, uint32_t value) final;
  bool writeBool(uint8_t field, bool value) final;

 protected:
  virtual void putVarint(uint8_t field, uint64_t value) = 0;
  virtual void putDelimited(uint8_t field, const uint8_t* data, size_t size) = 0;
  // `size` is the embedded message's encoded size, never 0.
  virtual void putSerializable(uint8_t field, const ISerializable& value, size_t size) = 0;

 private:
  bool varint(uint8_t field, uint64_t value);
  bool delimited(uint8_t field, const uint8_t* data, size_t size, bool repeated);

  std::bitset<256> written_;
};

}  // namespace fennic::clsdk::protoless
