/*
 * Builds the three parts in the order of the struct's fields. PlatformConnectorKoru keeps
 * references to both handlers, so it must be made last. The same error registry is handed to both
 * handlers.
 */
#include "routinegate/autosar/platform_connector/platform_connector_component.h"

#include "routinegate/autosar/dm_handler/dm_handler.h"
#include "routinegate/autosar/dsa_handler/dsa_handler.h"
#include "routinegate/autosar/platform_connector/platform_connector_koru.h"

namespace platform_connector {

std::unique_ptr<PlatformConnectorComponent> getPlatformConnectorComponent(state_manager::IErrorStateHandler& errors) {
  auto component = std::make_unique<PlatformConnectorComponent>();
  component->dsaHandler = dsa_handler::getDsaHandlerComponent(errors);
  component->dmHandler = dm_handler::getDmHandlerComponent(errors);
  component->platformConnector =
      std::make_unique<koru::PlatformConnectorKoru>(*component->dsaHandler, *component->dmHandler);
  return component;
}

}  // namespace platform_connector
