// The interfaces of the SDK's own protocol-buffers wire codec: messages write
// their fields to a serializer and read them back from a deserializer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fennic::clsdk::protoless {

class ISerializer;
class IDeserializer;

class ISerializable {
 public:
  virtual ~ISerializable() = default;
  virtual void serialize(ISerializer& serializer) const = 0;
};

class IDeserializable {
 public:
  virtual ~IDeserializable() = default;
  // True when what was read is valid by the message's own rule.
  virtual bool deserialize(IDeserializer& deserializer) = 0;
};

class Message : public ISerializable, public IDeserializable {
 public:
  ~Message() override = default;
  void serialize(ISerializer& serializer) const override = 0;
  bool deserialize(IDeserializer& deserializer) override = 0;
};

// Writers return false when they left the field out (a zero or empty value,
// or a number already written that may not repeat).
class ISerializer {
 public:
  virtual ~ISerializer() = default;
  virtual bool writeBytes(uint8_t field, const std::vector<uint8_t>& value, bool repeated) = 0;
  virtual bool writeString(uint8_t field, const std::string& value, bool repeated) = 0;
  virtual bool writeSerializable(uint8_t field, const ISerializable& value, bool repeated) = 0;
  virtual bool writeInt64(uint8_t field, int64_t value) = 0;
  virtual bool writeInt32(uint8_t field, int32_t value) = 0;
  virtual bool writeSInt64(uint8_t field, int64_t value) = 0;
  virtual bool writeSInt32(uint8_t field, int32_t value) = 0;
  virtual bool writeUInt64(uint8_t field, uint64_t value) = 0;
  virtual bool writeUInt32(uint8_t field, uint32_t value) = 0;
  virtual bool writeBool(uint8_t field, bool value) = 0;
  virtual std::shared_ptr<std::vector<uint8_t>> getEncodedBytes() = 0;
};

// Readers give zero or empty for an absent field; each field found is
// consumed, so reading a number again finds its next occurrence.
class IDeserializer {
 public:
  virtual ~IDeserializer() = default;
  virtual std::vector<uint8_t> readBytes(uint8_t field) = 0;
  virtual std::string readString(uint8_t field) = 0;
  virtual bool readDeserializable(uint8_t field, IDeserializable& target) = 0;
  virtual int64_t readInt64(uint8_t field) = 0;
  virtual int32_t readInt32(uint8_t field) = 0;
  virtual int64_t readSInt64(uint8_t field) = 0;
  virtual int32_t readSInt32(uint8_t field) = 0;
  virtual uint64_t readUInt64(uint8_t field) = 0;
  virtual uint32_t readUInt32(uint8_t field) = 0;
  virtual bool readBool(uint8_t field) = 0;
};

}  // namespace fennic::clsdk::protoless
