// The generated binding of the platform service DiagnosticDataDistribution,
// as its clients see it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ara/com/internal/codec.h"
#include "ara/com/proxy.h"
#include "ara/com/types.h"

namespace wim::services::diagnosticdatadistribution {

struct DT_dataValuesHash_struct {
  std::uint64_t dataId = 0;
  std::uint64_t hash = 0;
  bool operator==(const DT_dataValuesHash_struct&) const = default;
};
using DT_dataValuesHash = std::vector<DT_dataValuesHash_struct>;

using DT_ListOfIds = std::vector<std::uint64_t>;

// Result codes of the service's methods. Unscoped with a fixed underlying
// type, so that codes the client does not know still arrive as they are.
enum DT_diagResult : std::uint8_t {
  DIAG_RESULT_OK = 0,
  DIAG_RESULT_ERROR_INIT_NOT_READY = 1,
  DIAG_RESULT_WRONG_PARAMETER = 2,
  DIAG_RESULT_ERROR_GENERAL = 3,
};

class DiagnosticDataDistribution {
 public:
  static constexpr std::string_view kServiceName = "wim::services::diagnosticdatadistribution::DiagnosticDataDistribution";

  // Ids of the members in the binding's order.
  enum FieldId : std::uint16_t { kDataValuesHash = 0 };
  enum MethodId : std::uint16_t { kGetDiagnosticData = 1, kGetDiagnosticDataValues = 2 };

  // Both methods answer with the data bytes and a result code.
  struct Output {
    std::vector<std::uint8_t> dataValues;
    DT_diagResult result = DIAG_RESULT_OK;
  };
  struct getDiagnosticData {
    using Output = DiagnosticDataDistribution::Output;
  };
  struct getDiagnosticDataValues {
    using Output = DiagnosticDataDistribution::Output;
  };

  // Wire forms of the members, shared by the proxy and the providers.
  static ara::com::internal::Bytes EncodeDataValuesHash(const DT_dataValuesHash& value);
  static DT_dataValuesHash DecodeDataValuesHash(const ara::com::internal::Bytes& value);
  static ara::com::internal::Bytes EncodeGetDiagnosticData(std::uint32_t first, std::uint32_t second);
  static ara::com::internal::Bytes EncodeGetDiagnosticDataValues(std::uint32_t first, const DT_ListOfIds& ids);
  struct ValuesRequest {
    std::uint32_t first = 0;
    DT_ListOfIds ids;
  };
  static ValuesRequest DecodeGetDiagnosticDataValues(const ara::com::internal::Bytes& args);
  static ara::com::internal::Bytes EncodeOutput(const Output& out);
  static Output DecodeOutput(const ara::com::internal::Bytes& value);
};

namespace proxy {

class DiagnosticDataDistributionProxy {
 public:
  using HandleType = ara::com::ServiceHandle;
  using Output = DiagnosticDataDistribution::Output;

  static ara::com::FindServiceHandle StartFindService(ara::com::FindServiceHandler<HandleType> handler,
                                                      ara::com::InstanceIdentifier instance);
  static void StopFindService(ara::com::FindServiceHandle handle);

  explicit DiagnosticDataDistributionProxy(const HandleType& handle);

  const HandleType& GetHandle() const { return handle_; }

  class GetDiagnosticDataMethod {
   public:
    explicit GetDiagnosticDataMethod(ara::com::internal::ServiceKey key) : key_(std::move(key)) {}
    ara::com::Future<Output> operator()(std::uint32_t first, std::uint32_t second);

   private:
    ara::com::internal::ServiceKey key_;
  };

  class GetDiagnosticDataValuesMethod {
   public:
    explicit GetDiagnosticDataValuesMethod(ara::com::internal::ServiceKey key) : key_(std::move(key)) {}
    ara::com::Future<Output> operator()(std::uint32_t first, const DT_ListOfIds& ids);

   private:
    ara::com::internal::ServiceKey key_;
  };

 private:
  HandleType handle_;

 public:
  ara::com::internal::proxy::Field<DT_dataValuesHash> dataValuesHash;
  GetDiagnosticDataMethod getDiagnosticData;
  GetDiagnosticDataValuesMethod getDiagnosticDataValues;
};

}  // namespace proxy
}  // namespace wim::services::diagnosticdatadistribution
