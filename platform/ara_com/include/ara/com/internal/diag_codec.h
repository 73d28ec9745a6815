// Encodings of the arguments and results of the diagnostic services' methods,
// shared by the skeletons that decode them and the callers that encode them.
#pragma once

#include <cstdint>
#include <vector>

#include "ara/com/internal/codec.h"
#include "ara/com/types.h"

namespace ara::com::internal::diag {

// Cancel, RequestResults and Stop take only the meta information.
Bytes EncodeMeta(const MetaInfo& meta);
MetaInfo DecodeMeta(const Bytes& args);

struct StartArgs {
  MetaInfo meta;
  std::uint8_t argument = 0;
};
Bytes EncodeStart(const MetaInfo& meta, std::uint8_t argument);
StartArgs DecodeStart(const Bytes& args);

struct HandleMessageArgs {
  std::uint8_t serviceId = 0;
  std::vector<std::uint8_t> data;
  MetaInfo meta;
};
Bytes EncodeHandleMessage(std::uint8_t serviceId, const std::vector<std::uint8_t>& data, const MetaInfo& meta);
HandleMessageArgs DecodeHandleMessage(const Bytes& args);

Bytes EncodeByte(std::uint8_t value);
std::uint8_t DecodeByte(const Bytes& value);
Bytes EncodeBlob(const std::vector<std::uint8_t>& value);
std::vector<std::uint8_t> DecodeBlob(const Bytes& value);
// Results without a value are empty.
void DecodeNothing(const Bytes& value);

}  // namespace ara::com::internal::diag
