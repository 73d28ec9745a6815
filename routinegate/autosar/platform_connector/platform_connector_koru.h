// The AUTOSAR side as the diagnostics service sees it: follows the process
// state, so that the platform services exist only between KON and KOFF, and
// routes requests to the DSA handler and the DM handler.
#pragma once

#include <cstdint>
#include <memory>

#include "routinegate/autosar/dm_handler/i_dm_handler.h"
#include "routinegate/autosar/dsa_handler/i_dsa_handler.h"
#include "routinegate/core/logging/component_logger.h"
#include "routinegate/core/platform_connector/platform_connector.h"

namespace platform_connector::koru {

class PlatformConnectorKoru : public IPlatformConnector {
 public:
  // The handlers are not owned and must outlive the connector.
  PlatformConnectorKoru(dsa_handler::IDsaHandler& dsaHandler, dm_handler::IDmHandler& dmHandler);

  void DoRunStateChange(state_manager::State state) override;
  void setCallback(IPlatformConnectorCallback* callback) override;
  void requestAdaptation(std::weak_ptr<internaldiagtypes::AdaptationRequest> request) override;
  // This platform offers neither coding nor DTCs: both are answered at once.
  void requestCoding(std::weak_ptr<internaldiagtypes::CodingRequest> request) override;
  void requestDtc(std::weak_ptr<internaldiagtypes::DtcRequest> request) override;
  bool isRoutineSupported(const std::uint64_t& routineId) override;

 private:
  logging::ComponentLogger log_;
  dsa_handler::IDsaHandler& dsaHandler_;
  dm_handler::IDmHandler& dmHandler_;
};

}  // namespace platform_connector::koru
