// The body of the broker's version announcement: three unsigned numbers.
#pragma once

#include <cstdint>

#include "sdk/src/message/serializable.h"

namespace fennic::clsdk::message {

class Version final : public protoless::Message {
 public:
  Version() = default;
  Version(uint32_t majorValue, uint32_t minorValue, uint32_t patchValue)
      : majorNumber(majorValue), minorNumber(minorValue), patchNumber(patchValue) {}

  void serialize(protoless::ISerializer& serializer) const override;
  // Valid when at least one number is not zero.
  bool deserialize(protoless::IDeserializer& deserializer) override;

  uint32_t majorNumber = 0;  // field 1
  uint32_t minorNumber = 0;  // field 2
  uint32_t patchNumber = 0;  // field 3
};

}  // namespace fennic::clsdk::message
