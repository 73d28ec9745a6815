// routinegate's client of the platform service DiagnosticDataDistribution
// (the DSA service): answers the modules' adaptation requests from it and
// announces changes of its adaptation values.
#pragma once

#include <memory>

#include <ara/com/runtime.h>

#include "routinegate/autosar/dsa_handler/i_dsa_handler.h"
#include "routinegate/core/internaldiagtypes/diag_request.h"
#include "routinegate/core/platform_connector/platform_connector.h"
#include "routinegate/core/state_manager/error_state_handler.h"

namespace dsa_handler {

class DsaHandler : public IDsaHandler {
 public:
  explicit DsaHandler(state_manager::IErrorStateHandler& errors);
  // Stops the search and drops the proxy first, so that no availability or
  // notification callback reaches this object once it is gone.
  ~DsaHandler() override;
  DsaHandler(const DsaHandler&) = delete;
  DsaHandler& operator=(const DsaHandler&) = delete;

  void requestAdaptation(std::weak_ptr<internaldiagtypes::AdaptationRequest> request) override;
  void setCallback(platform_connector::IPlatformConnectorCallback* callback) override;
  void Connect() override;
  void Disconnect() override;

 private:
  // Everything that the runtime's callbacks touch. The callbacks hold it
  // weakly, so one that runs late finds it gone or closed.
  struct Core;

  std::unique_ptr<ac::com::runtime::Component_singleton> component_;
  std::shared_ptr<Core> core_;
};

// The composition root's factory for the DsaHandler.
std::unique_ptr<IDsaHandler> getDsaHandlerComponent(state_manager::IErrorStateHandler& errors);

}  // namespace dsa_handler
