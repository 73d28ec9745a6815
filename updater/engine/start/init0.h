// The engine's top-level routine: connects the transition sources, initialises
// the orchestrator once and runs cycles of the state loop, suspending on KOFF,
// resuming on KON, until a shutdown request ends it.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/settings/settings.h"
#include "updater/engine/start/engine_cycle.h"
#include "updater/engine/start/health_monitor.h"
#include "updater/engine/states/state_orchestrator/init.h"

namespace updater::states::init0 {

struct StartOptions {
  state_orchestrator::InitOptions init;
  state_orchestrator::CycleOptions cycle;
  trigger::health::MonitorOptions monitor;
  // How long a suspension waits for the aborted connector tasks' calls to end
  // before it confirms.
  std::chrono::steady_clock::duration connectorsEndLimit = std::chrono::seconds(5);
};

// Success when a shutdown request ended it (also during initialisation);
// the error of a failed initialisation or of a vehicle connection that could
// not be started again after a resumption. The transports must outlive the
// runtime's tasks; the cycle options' transport is set here. Await the result at once: the arguments are copied when it
// starts.
// The health client keeps its stream open while suspended, so the connector
// tasks have a transport of their own: a suspension waits until it is idle.
struct Transports {
  connectors::grpc::Transport& health;
  connectors::grpc::Transport& connectors;
};

boost::asio::awaitable<Result<void>> start(const settings::Settings& settings, const Transports& transports,
                                           const StartOptions& options);

}  // namespace updater::states::init0
