// The engine's routine gate task: a start of routine 0x0334 becomes a check
// trigger named "Diagnose", offered without waiting; measurement 0x0369 is
// answered from the process's update-status record.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/connectors/diag_connector/measurement_handler.h"
#include "updater/engine/connectors/grpc/connector_options.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/runtime/trigger_slot.h"

namespace updater::diagnostics {

// A copy of the update-status record, for one measurement request.
Measurement diag_measurement_callback(connectors::diag_connector::measurement_handler::MeasurementRequest request);

}  // namespace updater::diagnostics

namespace updater::trigger::start {

// Never returns; ends when aborted, or with the fatal error when the check
// channel is closed. A plain function: the task keeps its own copies of the
// arguments, so it may be spawned with temporaries.
boost::asio::awaitable<void> connect_routine_gate(connectors::grpc::Transport& transport, const std::string& endpoint,
                                                  const runtime::SlotSender<std::string>& check,
                                                  const connectors::grpc::ConnectorOptions& options = {});

}  // namespace updater::trigger::start
