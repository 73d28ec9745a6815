// What initialisation builds once per process and the state machine uses for
// the rest of it: channels, watched values, the vehicle connection, the
// backend and container clients and the state objects.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "updater/backend/containerruntime/container_runtime.h"
#include "updater/backend/cryptoapi/crypto_api.h"
#include "updater/backend/http_client/http_client.h"
#include "updater/backend/installer/installer.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/settings/settings.h"
#include "updater/engine/states/backend_info.h"
#include "updater/engine/states/check/check.h"
#include "updater/engine/states/container_validator/consistency_client.h"
#include "updater/engine/states/current_modules/current_modules_client.h"
#include "updater/engine/states/current_modules/target_baseline.h"
#include "updater/engine/states/flash_alert/flash_alert_handler.h"
#include "updater/engine/states/reconcile/reconcile.h"
#include "updater/engine/states/report/report_client.h"
#include "updater/engine/states/state_orchestrator/engine_paths.h"
#include "updater/engine/states/state_orchestrator/schedule/scheduled_triggers.h"
#include "updater/engine/trigger/channels.h"
#include "updater/engine/vehicle_connector/start/vehicle_connector.h"
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"
#include "updater/engine/vehicle_connector/vehicle_state/watch/vehicle_state_provider.h"

namespace updater::states::state_orchestrator {

// Everything the reconciliation, its download and install steps and its
// completion tasks are built from. Initialisation fills it and builds the
// reconciliation from it.
struct ReconcileParts {
  http_client::HttpClient registry_client;
  std::shared_ptr<const containerruntime::ContainerRuntime> container_runtime;
  std::shared_ptr<const installer::Installer> installer;
  std::shared_ptr<const report::ReportClient> report_client;
  std::shared_ptr<const current_modules::CurrentModulesClient> current_modules_client;
  std::shared_ptr<const container_validator::ConsistencyClient> consistency_client;
  current_modules::TargetBaseline baseline;
  runtime::WatchReceiver<vehicle_connector::vehicle_state::VehicleState> vehicle_state;
  std::vector<std::string> known_hosts;
  std::string hosts_file;
  std::string download_dir;
  bool delete_unused_images = true;
  std::string initial_modules_file;
  std::string notify_sleep_socket;
};

struct StateOrchestrator {
  trigger::channels::Senders senders;
  trigger::channels::Receivers receivers;
  runtime::WatchReceiver<vehicle_connector::vehicle_state::VehicleState> vehicle_state;
  vehicle_connector::vehicle_state::watch::VehicleStateProvider provider;
  // Dropped on suspension, started again on resumption.
  std::unique_ptr<vehicle_connector::Connector> vehicle_connector;
  current_modules::TargetBaseline baseline;
  BackendInfo backend;
  schedule::ScheduledTriggers scheduled_triggers;
  // The first checks of the cycles: a suspension lets them fire, the end of
  // the engine does not (their channel closes with the orchestrator).
  schedule::ScheduledTriggers first_checks;
  // The HSM binding stays counted in while the engine lives.
  std::shared_ptr<cryptoapi_sys::CryptoApi> hsm;
  std::shared_ptr<check::Check> check;
  ReconcileParts reconcile_parts;
  // Built once from reconcile_parts. Its completion tasks are aborted when
  // it goes: drop the orchestrator on the runtime's thread.
  std::shared_ptr<reconcile::Reconcile> reconcile;
  flash_alert::FlashAlertHandler flash_alert_handler;
  settings::Settings settings;
};

}  // namespace updater::states::state_orchestrator
