/*
 * Encodes a message by serializing into the caller's vector, and decodes one through a
 * deserializer over the given bytes.
 */
#include "sdk/src/message/protoless.h"

#include "sdk/src/message/proto_deserializer.h"
#include "sdk/src/message/proto_serializer.h"
#include "sdk/src/message/proto_sizer.h"

namespace fennic::clsdk::protoless {

bool ProtoLess::encode(const Message& message, std::vector<uint8_t>& output) {
  ProtoSerializer serializer;
  std::shared_ptr<std::vector<uint8_t>> bytes = serializer.getEncodedBytes();
  // Encode straight behind the caller's bytes instead of copying afterwards.
  const size_t before = output.size();
  output.reserve(before + ProtoSizer::sizeOf(message));
  // Swapping puts the caller's vector, with its reserved capacity, under the serializer; the
  // second swap hands it back with the new bytes appended.
  bytes->swap(output);
  message.serialize(serializer);
  bytes->swap(output);
  return output.size() > before;
}

bool ProtoLess::decode(const uint8_t* data, size_t size, Message& message) {
  ProtoDeserializer deserializer({data, size});
  const bool valid = message.deserialize(deserializer);
  // A message that judged itself valid still fails when a length ran past the input.
  return valid && !deserializer.malformed();
}

bool ProtoLess::decode(const std::vector<uint8_t>& input, Message& message) {
  return decode(input.data(), input.size(), message);
}

}  // namespace fennic::clsdk::protoless
