// The body of the broker's version announcement: three unsigned numbers.
#pragma once

#include <cstdint>

#include "message/serializable.h"

namespace fennic::clsdk::message {

class Version final : public protoless::Message {
 public:
  Version() = default;
  Version(uint32_t majorNumber, uint32_t minorNumber, uint32_t patchNumber)
      : majorNumber(majorNumber), minorNumber(minorNumber), patchNumber(patchNumber) {}

  void serialize(protoless::ISerializer& serializer) const override;
  // Valid when at least one number is not zero.
  bool deserialize(protoless::IDeserializer& deserializer) override;

  uint32_t majorNumber = 0;  // field 1
  uint32_t minorNumber = 0;  // field 2
  uint32_t patchNumber = 0;  // field 3
};

}  // namespace fennic::clsdk::message
