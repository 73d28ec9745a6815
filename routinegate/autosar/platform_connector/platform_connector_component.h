// The AUTOSAR side as the composition root builds it: the DSA handler, the DM
// handler and the platform connector that routes to them, created in this
// order and destroyed in the reverse one.
#pragma once

#include <memory>

#include "routinegate/autosar/dm_handler/i_dm_handler.h"
#include "routinegate/autosar/dsa_handler/i_dsa_handler.h"
#include "routinegate/core/platform_connector/platform_connector.h"
#include "routinegate/core/state_manager/error_state_handler.h"

namespace platform_connector {

struct PlatformConnectorComponent {
  std::unique_ptr<dsa_handler::IDsaHandler> dsaHandler;
  std::unique_ptr<dm_handler::IDmHandler> dmHandler;
  // Registered as a state listener while it lives; goes first.
  std::unique_ptr<IPlatformConnector> platformConnector;
};

// The error registry must outlive the component.
std::unique_ptr<PlatformConnectorComponent> getPlatformConnectorComponent(state_manager::IErrorStateHandler& errors);

}  // namespace platform_connector
