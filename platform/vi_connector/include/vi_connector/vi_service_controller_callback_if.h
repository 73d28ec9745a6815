// Receives the answers of the service controller (invocation URLs) and its
// notifications, on the connector's callback thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vi_connector {

class VIServiceControllerCallbackIf {
 public:
  // Answer to one GetInvocationUrl request.
  struct VISCInvocationURLInfo {
    std::uint8_t resultCode = 0;  // an InvocationUrlResult
    std::string operationId;
    std::string url;
  };

  struct SCDisabledReasonInfo {
    std::uint8_t reasonCode = 0;
    std::string reason;
  };

  struct VISCActivationStateInfo {
    int activationState = 0;
    std::vector<SCDisabledReasonInfo> disabledReasons;
  };

  struct VISCConnectionStateInfo {
    int connectionState = 0;
  };

  virtual ~VIServiceControllerCallbackIf() = default;
  virtual void VISCSessionStatus(int status) = 0;
  virtual void VISCInvocationURL(const VISCInvocationURLInfo& info) = 0;
  virtual void VISCActivationState(const VISCActivationStateInfo& info) = 0;
  virtual void VISCConnectionState(const VISCConnectionStateInfo& info) = 0;
};

}  // namespace vi_connector
