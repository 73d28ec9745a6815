// Collects the configuration events until the engine can start: the backend
// URL (with the client certificate item that goes with it) and the VIN.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "updater/common/url/url.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/states/orchestrator_configuration.h"

namespace updater::states::state_orchestrator::orchestrator_config {

struct OrchestratorConfigurationBuilder {
  std::optional<runtime::WatchReceiver<url::Url>> base_url;
  std::optional<std::string> client_cert_tag;
  std::optional<std::string> vin;

  bool complete() const { return base_url && client_cert_tag && vin; }
  // Call only when complete.
  OrchestratorConfiguration build() && {
    return {std::move(*base_url), std::move(*client_cert_tag), std::move(*vin)};
  }
};

}  // namespace updater::states::state_orchestrator::orchestrator_config
