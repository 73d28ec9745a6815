/*
 * Builds and parses the diagnostic methods' argument and result bodies with Writer and Reader.
 * Each decoder reads fields in its encoder's order and ends with End, so a short body or trailing
 * bytes throw DecodeError.
 */
#include "ara/com/internal/diag_codec.h"

namespace ara::com::internal::diag {

Bytes EncodeMeta(const MetaInfo& meta) { return Writer().TextMap(meta).bytes(); }

MetaInfo DecodeMeta(const Bytes& args) {
  Reader r(args);
  MetaInfo meta = r.TextMap();
  r.End();
  return meta;
}

// Meta comes first, then the argument: empty meta and argument 5 give 00 00 00 00 05.
Bytes EncodeStart(const MetaInfo& meta, std::uint8_t argument) {
  return Writer().TextMap(meta).U8(argument).bytes();
}

StartArgs DecodeStart(const Bytes& args) {
  Reader r(args);
  StartArgs out;
  out.meta = r.TextMap();
  out.argument = r.U8();
  r.End();
  return out;
}

// Here the service id comes first, then counted data, then meta, unlike Start's order.
Bytes EncodeHandleMessage(std::uint8_t serviceId, const std::vector<std::uint8_t>& data, const MetaInfo& meta) {
  return Writer().U8(serviceId).Blob(data).TextMap(meta).bytes();
}

HandleMessageArgs DecodeHandleMessage(const Bytes& args) {
  Reader r(args);
  HandleMessageArgs out;
  out.serviceId = r.U8();
  out.data = r.Blob();
  out.meta = r.TextMap();
  r.End();
  return out;
}

// One raw byte with no count, so DecodeByte accepts only a one-byte body.
Bytes EncodeByte(std::uint8_t value) { return Bytes{value}; }

std::uint8_t DecodeByte(const Bytes& value) {
  Reader r(value);
  std::uint8_t out = r.U8();
  r.End();
  return out;
}

Bytes EncodeBlob(const std::vector<std::uint8_t>& value) { return Writer().Blob(value).bytes(); }

std::vector<std::uint8_t> DecodeBlob(const Bytes& value) {
  Reader r(value);
  auto out = r.Blob();
  r.End();
  return out;
}

// For methods without a result: only an empty body passes.
void DecodeNothing(const Bytes& value) { Reader(value).End(); }

}  // namespace ara::com::internal::diag
