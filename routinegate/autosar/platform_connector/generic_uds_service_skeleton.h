// The generic UDS service as offered to the diagnostic manager: both methods
// go to handlers of the DmHandler.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <ac/dm/genericuds/generic_uds_service.h>

namespace platform_connector {

class GenericUDSServiceSkeleton : public ac::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
 public:
  using Output = ac::dm::genericuds::GenericUDSService::HandleMessage::Output;
  using CancelHandler = std::function<void(const MetaInfo&, ara::com::Promise<void>&)>;
  using HandleMessageHandler = std::function<void(std::uint8_t, const std::vector<std::uint8_t>&, const MetaInfo&,
                                                  ara::com::Promise<Output>&)>;

  // Calls are processed in parallel: a request blocks its thread for up to a
  // second per data identifier that the modules answer.
  GenericUDSServiceSkeleton(const char* instanceId, const CancelHandler& cancelHandler,
                            const HandleMessageHandler& handleMessageHandler);
  // Running calls use the handlers: let them finish before the handlers go.
  ~GenericUDSServiceSkeleton() override;

  ara::com::Future<void> Cancel(const MetaInfo& meta) override;
  ara::com::Future<Output> HandleMessage(std::uint8_t serviceId, const std::vector<std::uint8_t>& data,
                                         const MetaInfo& meta) override;

 private:
  CancelHandler cancelHandler_;
  HandleMessageHandler handleMessageHandler_;
};

}  // namespace platform_connector
