// Reads fields in the protocol-buffers wire format. Reading consumes: each
// field found is cut out of the working input, so a later read of the same
// number finds the next occurrence. The input is never read past its end; a
// length that runs past it marks the input as malformed.
#pragma once

#include <span>

#include "sdk/src/message/serializable.h"

namespace fennic::clsdk::protoless {

class ProtoDeserializer final : public IDeserializer {
 public:
  // The bytes must outlive the deserializer.
  explicit ProtoDeserializer(std::span<const uint8_t> input) : input_(input) {}

  std::vector<uint8_t> readBytes(uint8_t field) override;
  std::string readString(uint8_t field) override;
  bool readDeserializable(uint8_t field, IDeserializable& target) override;
  int64_t readInt64(uint8_t field) override;
  int32_t readInt32(uint8_t field) override;
  int64_t readSInt64(uint8_t field) override;
  int32_t readSInt32(uint8_t field) override;
  uint64_t readUInt64(uint8_t field) override;
  uint32_t readUInt32(uint8_t field) override;
  bool readBool(uint8_t field) override;

  // True once a length ran past the end of the input (also in an embedded
  // message read through this deserializer).
  bool malformed() const { return malformed_; }
  // True when every byte of the input has been consumed.
  bool empty() const { return head_ >= input_.size(); }

 private:
  struct Range {
    size_t begin;
    size_t end;
  };
  struct Found {
    size_t keyBegin;
    size_t valueBegin;
    size_t limit;  // end of the contiguous unconsumed bytes holding the field
  };

  bool find(uint8_t field, uint8_t wireType, Found& found);
  uint64_t takeVarint(uint8_t field);
  // Takes a length-delimited value; false when absent.
  bool takeDelimited(uint8_t field, std::span<const uint8_t>& value);
  void cut(size_t begin, size_t end);

  std::span<const uint8_t> input_;
  // Everything before head_ is consumed; cuts_ holds the consumed ranges
  // after it, sorted and apart. Reading fields in the order they were
  // written only ever moves head_.
  size_t head_ = 0;
  std::vector<Range> cuts_;
  bool malformed_ = false;
};

}  // namespace fennic::clsdk::protoless
