/*
 * Renders OrchestratorConfiguration as a named debug struct that holds its three fields, with the
 * base URL passed as its watch receiver.
 */
#include "updater/engine/states/orchestrator_configuration.h"

#include "updater/engine/states/backend_info.h"

namespace updater::states::state_orchestrator::orchestrator_config {

void debugFmt(debug::DebugWriter& w, const OrchestratorConfiguration& c) {
  debug::DebugStruct(w, "OrchestratorConfiguration")
      .field("base_url", c.base_url)
      .field("client_cert_tag", c.client_cert_tag)
      .field("vin", c.vin)
      .finish();
}

}  // namespace updater::states::state_orchestrator::orchestrator_config
