// One cycle of the running engine, after boot and after every resumption:
// the vehicle connection if it was dropped, the connector tasks and the first
// check, then the state loop until a transition interrupts it.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/connectors/grpc/connector_options.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/connectors/health_connector/op_mode_transition.h"
#include "updater/engine/start/off.h"
#include "updater/engine/states/engine_state/state.h"
#include "updater/engine/states/state_orchestrator/schedule/rescheduler.h"
#include "updater/engine/states/state_orchestrator/state_orchestrator.h"
#include "updater/engine/states/update_context.h"
#include "updater/engine/vehicle_connector/start/vehicle_connector.h"

namespace updater::states::state_orchestrator {

inline constexpr const char* kRoutineGateEndpoint = "http://127.0.0.1:4712";
inline constexpr const char* kCloudConnectorEndpoint = "http://127.0.0.1:50050";

struct CycleOptions {
  connectors::grpc::Transport* transport = nullptr;
  std::string routineGateEndpoint = kRoutineGateEndpoint;
  std::string cloudConnectorEndpoint = kCloudConnectorEndpoint;
  connectors::grpc::ConnectorOptions connectors;
  vehicle_connector::ConnectOptions connect;
  std::chrono::steady_clock::duration confirmationLimit = off::kConfirmationLimit;
};

// Runs one cycle from `state` with `context`: the interruption that ended it,
// or the error of a vehicle connection that could not be started. Await the
// result at once: the references are used until it ends.
boost::asio::awaitable<Result<off::Interruption>> start(StateOrchestrator& orchestrator,
                                                        health_connector_health::TransitionReceiver& receiver,
                                                        const State& state, const context::UpdateContext& context,
                                                        const CycleOptions& options);

}  // namespace updater::states::state_orchestrator
