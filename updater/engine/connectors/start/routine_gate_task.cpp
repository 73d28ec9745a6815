/*
 * Connects the diagnostic connector to the engine. Each routine start offers a "Diagnose" check
 * trigger, and each measurement request is answered with a copy of the process-wide update-status
 * record. connect_routine_gate copies its arguments into a shared ConnectorTask.
 * runRoutineGateTask builds both callbacks and awaits start_diag_connector, passing the
 * internal-connection logging function along with them.
 */
#include "updater/engine/connectors/start/routine_gate_task.h"

#include "updater/common/connection_log/internal_connection.h"
#include "updater/common/log/log.h"
#include "updater/engine/connectors/diag_connector/diag_connector.h"
#include "updater/engine/connectors/start/connector_task.h"

namespace updater::diagnostics {

// The request is only logged; every request gets the same full snapshot, taken under the record's
// mutex, so concurrent updates are never seen half-done.
Measurement diag_measurement_callback(connectors::diag_connector::measurement_handler::MeasurementRequest request) {
  UPD_DEBUG("updater::diagnostics", "Measurement Req: {}", request);
  return snapshot();
}

}  // namespace updater::diagnostics

namespace updater::trigger::start {

namespace {

boost::asio::awaitable<void> runRoutineGateTask(std::shared_ptr<ConnectorTask> task) {
  const runtime::SlotSender<std::string> check = task->check;
  // Unlike the cloud callback, this one returns offerCheck's result: false when a check is already
  // pending, so the connector can tell whether the start was taken.
  const connectors::diag_connector::routines_handler::RoutineCallback onStart = [check] {
    UPD_DEBUG("updater::trigger::start", "Routine Update Started");
    return offerCheck(check, "Diagnose", "Channel is full for update routine.",
                      "Channel is disconnected for update routine.");
  };
  // The lambda captures nothing, so it carries no task state.
  const connectors::diag_connector::measurement_handler::MeasurementCallback measure =
      [](connectors::diag_connector::measurement_handler::MeasurementRequest request) {
        return diagnostics::diag_measurement_callback(request);
      };
  co_await connectors::diag_connector::start_diag_connector(task->transport, task->endpoint, measure, onStart,
                                                            &logging::log_internal_connection, task->options);
}

}  // namespace

boost::asio::awaitable<void> connect_routine_gate(connectors::grpc::Transport& transport, const std::string& endpoint,
                                                  const runtime::SlotSender<std::string>& check,
                                                  const connectors::grpc::ConnectorOptions& options) {
  // As with the cloud task, everything except the transport is copied into the shared task before
  // this returns.
  return runRoutineGateTask(std::make_shared<ConnectorTask>(ConnectorTask{transport, endpoint, check, options}));
}

}  // namespace updater::trigger::start
