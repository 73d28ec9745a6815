// Feeds arbitrary bytes, as the broker may deliver them, to the envelope and
// version decoders. The sanitizers catch any read past the input.
#include <cstddef>
#include <cstdint>

#include "sdk/src/message/envelope.h"
#include "sdk/src/message/proto_sizer.h"
#include "sdk/src/message/protoless.h"
#include "sdk/src/message/version_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fennic::clsdk::protoless::ProtoLess;
  fennic::clsdk::message::Envelope envelope;
  if (ProtoLess::decode(data, size, envelope)) {
    // A valid envelope encodes again, to exactly the size the sizer predicts.
    std::vector<uint8_t> again;
    ProtoLess::encode(envelope, again);
    if (again.size() != fennic::clsdk::protoless::ProtoSizer::sizeOf(envelope)) __builtin_trap();
  }
  fennic::clsdk::message::Version version;
  ProtoLess::decode(data, size, version);
  return 0;
}
