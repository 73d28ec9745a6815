// The generated binding of the platform's generic UDS service.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ara/com/application_error.h"
#include "ara/com/internal/diag_codec.h"
#include "ara/com/skeleton.h"
#include "ara/com/types.h"

namespace ac::dm::genericuds {

class GenericUDSService {
 public:
  static constexpr std::string_view kServiceName = "ac::dm::genericuds::GenericUDSService";

  using MetaInfo = ara::com::MetaInfo;

  // Method ids in the binding's order.
  enum MethodId : std::uint16_t { kCancel = 0, kHandleMessage = 1 };

  struct HandleMessage {
    struct Output {
      // The positive answer's bytes after its service id.
      std::vector<std::uint8_t> responseData;
    };
  };

  // The negative answer of HandleMessage: one NRC byte.
  class UDSServiceFailed : public ac::com::cpp_binding::Application_error_exception {
   public:
    static constexpr std::int32_t kErrorCode = 2;

    explicit UDSServiceFailed(std::uint8_t nrc) : nrc_(nrc) {}
    const char* what() const noexcept override { return "GenericUDSService::UDSServiceFailed::2"; }
    std::int32_t error_code() const noexcept override { return kErrorCode; }
    std::vector<std::uint8_t> serialize() const override { return {nrc_}; }
    std::uint8_t nrc() const { return nrc_; }

   private:
    std::uint8_t nrc_;
  };
};

namespace skeleton {

class GenericUDSServiceSkeleton : public ara::com::internal::skeleton::Skeleton<GenericUDSService> {
 public:
  using MetaInfo = ara::com::MetaInfo;
  using Skeleton::Skeleton;
  ~GenericUDSServiceSkeleton() override { Retire(); }

  virtual ara::com::Future<void> Cancel(const MetaInfo& meta) = 0;
  virtual ara::com::Future<GenericUDSService::HandleMessage::Output> HandleMessage(
      std::uint8_t serviceId, const std::vector<std::uint8_t>& data, const MetaInfo& meta) = 0;

 protected:
  ara::com::internal::Reply Dispatch(std::uint16_t method, const ara::com::internal::Bytes& args) override {
    namespace diag = ara::com::internal::diag;
    switch (method) {
      case GenericUDSService::kCancel:
        return Settle(Cancel(diag::DecodeMeta(args)), [] { return ara::com::internal::Bytes{}; });
      case GenericUDSService::kHandleMessage: {
        auto in = diag::DecodeHandleMessage(args);
        return Settle(HandleMessage(in.serviceId, in.data, in.meta),
                      [](const GenericUDSService::HandleMessage::Output& out) {
                        return diag::EncodeBlob(out.responseData);
                      });
      }
      default:
        throw ara::com::CallFailed("unknown method id " + std::to_string(method));
    }
  }
};

}  // namespace skeleton
}  // namespace ac::dm::genericuds
