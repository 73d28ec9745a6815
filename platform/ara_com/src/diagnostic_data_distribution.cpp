/*
 * Encodes and decodes the payloads of one service's field and two methods with the shared Writer
 * and Reader, and builds the proxy's field and method members. The hash list travels as a 32-bit
 * count followed by pairs of 64-bit id and hash. Both methods answer with the same Output, a blob
 * and a one-byte result. Every proxy member is keyed by the same handle, so they all address the
 * one found instance.
 */
#include "wim/services/diagnosticdatadistribution/diagnostic_data_distribution.h"

namespace wim::services::diagnosticdatadistribution {

using ara::com::internal::Bytes;
using ara::com::internal::Reader;
using ara::com::internal::Writer;

Bytes DiagnosticDataDistribution::EncodeDataValuesHash(const DT_dataValuesHash& value) {
  Writer w;
  // The count is narrowed to 32 bits because DecodeDataValuesHash reads exactly a U32 before the
  // entries.
  w.U32(static_cast<std::uint32_t>(value.size()));
  for (const auto& entry : value) w.U64(entry.dataId).U64(entry.hash);
  return std::move(w).bytes();
}

DT_dataValuesHash DiagnosticDataDistribution::DecodeDataValuesHash(const Bytes& value) {
  Reader r(value);
  std::uint32_t n = r.U32();
  // Each entry takes 16 bytes, so the count is checked against the bytes left before reserve. For
  // example, with 40 bytes left, n = 3 needs 48 and throws, so a corrupt count cannot allocate a
  // huge vector.
  if (n > r.left() / 16) throw ara::com::internal::DecodeError("dataValuesHash - count exceeds the input");
  DT_dataValuesHash out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    DT_dataValuesHash_struct entry;
    entry.dataId = r.U64();
    entry.hash = r.U64();
    out.push_back(entry);
  }
  r.End();
  return out;
}

Bytes DiagnosticDataDistribution::EncodeGetDiagnosticData(std::uint32_t first, std::uint32_t second) {
  // Both arguments go as two 32-bit values in call order.
  return Writer().U32(first).U32(second).bytes();
}

Bytes DiagnosticDataDistribution::EncodeGetDiagnosticDataValues(std::uint32_t first, const DT_ListOfIds& ids) {
  // The list is written by U64List and read back by U64List in DecodeGetDiagnosticDataValues, so
  // both sides must keep the same pairing.
  return Writer().U32(first).U64List(ids).bytes();
}

DiagnosticDataDistribution::ValuesRequest DiagnosticDataDistribution::DecodeGetDiagnosticDataValues(
    const Bytes& args) {
  Reader r(args);
  ValuesRequest out;
  out.first = r.U32();
  out.ids = r.U64List();
  r.End();
  return out;
}

Bytes DiagnosticDataDistribution::EncodeOutput(const Output& out) {
  return Writer().Blob(out.dataValues).U8(out.result).bytes();
}

DiagnosticDataDistribution::Output DiagnosticDataDistribution::DecodeOutput(const Bytes& value) {
  Reader r(value);
  Output out;
  out.dataValues = r.Blob();
  // The byte is cast to DT_diagResult as it stands, with no range check here.
  out.result = static_cast<DT_diagResult>(r.U8());
  r.End();
  return out;
}

namespace proxy {

namespace {
// The key pairs the service name with the instance id rendered as text.
ara::com::internal::ServiceKey KeyOf(const ara::com::ServiceHandle& handle) {
  return {handle.GetServiceName(), handle.GetInstanceId().ToString()};
}
}  // namespace

ara::com::FindServiceHandle DiagnosticDataDistributionProxy::StartFindService(
    ara::com::FindServiceHandler<HandleType> handler, ara::com::InstanceIdentifier instance) {
  return ara::com::internal::proxy::StartFindService(DiagnosticDataDistribution::kServiceName, std::move(handler),
                                                     std::move(instance));
}

void DiagnosticDataDistributionProxy::StopFindService(ara::com::FindServiceHandle handle) {
  ara::com::internal::proxy::StopFindService(handle);
}

// The field member gets the field id and DecodeDataValuesHash, so received values come out as the
// list type rather than raw bytes.
DiagnosticDataDistributionProxy::DiagnosticDataDistributionProxy(const HandleType& handle)
    : handle_(handle),
      dataValuesHash(KeyOf(handle), DiagnosticDataDistribution::kDataValuesHash,
                     &DiagnosticDataDistribution::DecodeDataValuesHash),
      getDiagnosticData(KeyOf(handle)),
      getDiagnosticDataValues(KeyOf(handle)) {}

ara::com::Future<DiagnosticDataDistribution::Output> DiagnosticDataDistributionProxy::GetDiagnosticDataMethod::
operator()(std::uint32_t first, std::uint32_t second) {
  // The call hands the encoded arguments and DecodeOutput to the generic CallMethod, which returns
  // the Future of the decoded Output.
  return ara::com::internal::proxy::CallMethod<Output>(key_, DiagnosticDataDistribution::kGetDiagnosticData,
                                                       DiagnosticDataDistribution::EncodeGetDiagnosticData(first, second),
                                                       &DiagnosticDataDistribution::DecodeOutput);
}

ara::com::Future<DiagnosticDataDistribution::Output> DiagnosticDataDistributionProxy::GetDiagnosticDataValuesMethod::
operator()(std::uint32_t first, const DT_ListOfIds& ids) {
  return ara::com::internal::proxy::CallMethod<Output>(
      key_, DiagnosticDataDistribution::kGetDiagnosticDataValues,
      DiagnosticDataDistribution::EncodeGetDiagnosticDataValues(first, ids), &DiagnosticDataDistribution::DecodeOutput);
}

}  // namespace proxy
}  // namespace wim::services::diagnosticdatadistribution
