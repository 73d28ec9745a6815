// Encodes and decodes whole messages with the SDK's own wire codec.
#pragma once

#include <cstdint>
#include <vector>

#include "sdk/src/message/serializable.h"

namespace fennic::clsdk::protoless {

class ProtoLess {
 public:
  // Appends the encoding to `output`; false (nothing appended) when the
  // encoding has no bytes.
  static bool encode(const Message& message, std::vector<uint8_t>& output);
  // Reads `message` from `input`; false when it is invalid by the message's
  // rule or the input is malformed. The message holds whatever was read.
  static bool decode(const std::vector<uint8_t>& input, Message& message);
  static bool decode(const uint8_t* data, size_t size, Message& message);
};

}  // namespace fennic::clsdk::protoless
