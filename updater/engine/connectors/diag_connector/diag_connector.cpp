/*
 * Runs the routine gate connector. connect waits through connectUntilReady for a ready channel,
 * logging each attempt and reporting its outcome to the caller's logger. start_diag_connector then
 * loops: it connects, opens the routine and measurement streams on that one channel, and races
 * them until one ends. A round in which either stream delivered a message resets the
 * ReconnectPause and reconnects without sleeping. A round in which neither delivered sleeps for
 * whatever afterBarrenStream returns. The registration messages and handlers are built once and
 * reused in every round.
 */
#include "updater/engine/connectors/diag_connector/diag_connector.h"

#include "diagnostic_services.grpc.pb.h"
#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"
#include "updater/engine/connectors/grpc/connect.h"
#include "updater/engine/connectors/grpc/connect_until_ready.h"
#include "updater/engine/connectors/grpc/endpoint.h"
#include "updater/engine/connectors/grpc/reconnect_pause.h"
#include "updater/engine/runtime/race.h"

namespace connectors::diag_connector {
namespace {

constexpr const char* kTarget = "connectors::diag_connector";
using Service = diagnostic_services::V0::DiagnosticService;

}  // namespace

boost::asio::awaitable<std::shared_ptr<::grpc::Channel>> connect(grpc::Transport& transport,
                                                                 const std::string& endpointArg,
                                                                 ConnectionLogger logger,
                                                                 const grpc::ConnectorOptions& options) {
  // The parameters are copied into the coroutine frame, so they stay valid across suspensions even
  // if the caller's objects are gone by then.
  const std::string endpoint = endpointArg;
  const std::string target = grpc::dialTarget(endpoint, "Routine Gate Url cannot be parsed");
  // Runs after every attempt. The logger receives the raw endpoint, while the warning line prints
  // it through url::shown.
  const std::function<void(const updater::Result<void>&)> attempted = [endpoint, logger](const auto& connected) {
    logger(connected.has_value(), endpoint);
    if (connected) {
      UPD_INFO(kTarget, "Connected to RoutineGate");
    } else {
      UPD_WARN(kTarget, "Could not connect to RoutineGate at {}: {}", updater::url::shown(endpoint), connected.error());
    }
  };
  auto channel = co_await grpc::connectUntilReady(transport, target, options, attempted);
  co_return channel;
}

boost::asio::awaitable<void> start_diag_connector(grpc::Transport& transport, const std::string& endpointArg,
                                                  const measurement_handler::MeasurementCallback& measureArg,
                                                  const routines_handler::RoutineCallback& onStartArg,
                                                  ConnectionLogger logger, const grpc::ConnectorOptions& optionsArg) {
  // Each reference parameter is copied once here for the same reason as in connect, because the
  // loop uses them across many suspensions.
  const std::string endpoint = endpointArg;
  const auto measure = measureArg;
  const auto onStart = onStartArg;
  const grpc::ConnectorOptions options = optionsArg;
  const auto routineRegistration = routines_handler::registrationMessage();
  const auto measurementRegistration = measurement_handler::registrationMessage();
  const grpc::RegistrationHandler<routines_handler::Request, routines_handler::Response> onRoutineRegistration =
      [](routines_handler::Stream& stream) { return routines_handler::handle_connect_routine(stream); };
  const grpc::RegistrationHandler<measurement_handler::Request, measurement_handler::Response>
      onMeasurementRegistration =
          [](measurement_handler::Stream& stream) { return measurement_handler::handle_connect_measurement(stream); };
  const auto onRoutine = routines_handler::new_message_handler(onStart);
  const auto onMeasurement = measurement_handler::new_message_handler(measure);
  // Both pause lengths come from the options. The loop resets the pause after a round that
  // delivered and asks it for the next wait after a round that did not.
  grpc::ReconnectPause pause(options.firstBarrenPause, options.connectionPause);
  for (;;) {
    const auto channel = co_await connect(transport, endpoint, logger, options);
    // Both streams share the connection, each through its own stub.
    const auto routineStub = std::shared_ptr<Service::Stub>(Service::NewStub(channel));
    const auto measurementStub = std::shared_ptr<Service::Stub>(Service::NewStub(channel));
    const routines_handler::Stream::Opener openRoutines = [routineStub](auto* context, auto* queue) {
      return routineStub->PrepareAsyncRegisterRoutinesStream(context, queue);
    };
    const measurement_handler::Stream::Opener openMeasurements = [measurementStub](auto* context, auto* queue) {
      return measurementStub->PrepareAsyncRegisterMeasurementStream(context, queue);
    };
    UPD_DEBUG(kTarget, "Starting tasks");
    auto routines = grpc::connect<routines_handler::Request, routines_handler::Response>(
        transport, routineRegistration, openRoutines, onRoutineRegistration, onRoutine);
    // The measurement replies are delivered on the queue thread, where MeasurementCallback expects
    // to be called; the routine stream uses the default delivery.
    auto measurements = grpc::connect<measurement_handler::Request, measurement_handler::Response>(
        transport, measurementRegistration, openMeasurements, onMeasurementRegistration, onMeasurement,
        grpc::Delivery::OnQueueThread);
    // The first stream to end ends the other.
    const auto [routinesDelivered, measurementsDelivered] =
        co_await updater::runtime::raceBoth(std::move(routines), std::move(measurements));
    UPD_DEBUG(kTarget, "tasks started");
    // A stream that ended without a result counts as not having delivered, through
    // value_or(false).
    if (routinesDelivered.value_or(false) || measurementsDelivered.value_or(false)) {
      pause.reset();
      continue;
    }
    const auto wait = pause.afterBarrenStream();
    // A zero wait reconnects without calling sleep at all.
    if (wait > std::chrono::steady_clock::duration::zero()) co_await options.sleep(wait);
  }
}

}  // namespace connectors::diag_connector
