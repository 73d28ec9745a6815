/*
 * Configuration for the engine's start: a watched base URL, a client certificate tag and the VIN.
 * Only a debug formatter is declared; there is no equality or hash.
 */
#pragma once

#include <string>

#include "updater/common/debug/debug_writer.h"
#include "updater/common/url/url.h"
#include "updater/engine/runtime/watch.h"

namespace updater::states::state_orchestrator::orchestrator_config {

// What initialisation waits for before the engine starts.
struct OrchestratorConfiguration {
  // Held as a watch receiver rather than a plain URL, so holders can see a URL that changes after
  // construction.
  runtime::WatchReceiver<url::Url> base_url;
  std::string client_cert_tag;
  std::string vin;
};

void debugFmt(debug::DebugWriter& w, const OrchestratorConfiguration& config);

}  // namespace updater::states::state_orchestrator::orchestrator_config
