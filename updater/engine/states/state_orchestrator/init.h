// Initialisation of the update engine, once per process: everything the
// state machine needs, built in a fixed order. It waits for the vehicle to
// name its VIN and backend URL without holding up the runtime's other tasks.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "updater/backend/cryptoapi/crypto_api_store.h"
#include "updater/backend/downloader/file_downloader/file_downloader.h"
#include "updater/common/error/error.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/settings/settings.h"
#include "updater/engine/states/reconcile/completion_tasks/completion_tasks.h"
#include "updater/engine/states/state_orchestrator/engine_paths.h"
#include "updater/engine/states/state_orchestrator/state_orchestrator.h"
#include "updater/engine/vehicle_connector/start/vehicle_connector.h"

namespace updater::states::state_orchestrator {

struct InitOptions {
  EnginePaths paths;
  // The runtime's pool for blocking jobs (file and HSM reads, the SDK's
  // connect); the clients built here use it for their requests.
  boost::asio::thread_pool* blocking_pool = nullptr;
  vehicle_connector::ConnectOptions connect;
  // The pause between two HSM read attempts; empty: one second.
  cryptoapi::CryptoApiStore::Pause hsm_pause;
  // The pauses of the retry policies of the check and of the reconciliation.
  runtime::Sleeper retry_sleep = runtime::realSleeper();
  // The pauses of the tasks that follow a reconciliation.
  reconcile::completion_tasks::CompletionTaskTiming completion_timing;
  // How long the health connector may take to answer NotifySleep.
  std::chrono::steady_clock::duration notify_sleep_limit = std::chrono::seconds(30);
  // The pause before a layer's download is tried again.
  ::downloader::file_downloader::RetryWait download_retry_wait = ::downloader::file_downloader::sleep_for_retry;
};

// The orchestrator, or the report that ends the engine's start. Errors marked
// fatal (the HSM's items, the client set-up, the root certificate) end the
// program with their message. Await the result at once: the arguments are
// copied when it starts.
boost::asio::awaitable<Result<std::unique_ptr<StateOrchestrator>>> init(const settings::Settings& settings,
                                                                         const InitOptions& options);

}  // namespace updater::states::state_orchestrator
