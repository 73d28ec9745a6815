#include "updater/engine/connectors/diag_connector/diag_connector.h"

#include "diagnostic_services.grpc.pb.h"
#include "updater/common/log/log.h"
#include "updater/engine/connectors/grpc/connect.h"
#include "updater/engine/connectors/grpc/endpoint.h"
#include "updater/engine/connectors/grpc/reconnect_pause.h"
#include "updater/engine/runtime/race.h"

namespace connectors::diag_connector {
namespace {

constexpr const char* kTarget = "connectors::diag_connector";
using Service = diagnostic_services::V0::DiagnosticService;

boost::asio::awaitable<bool> runRoutines(grpc::Transport& transport, std::shared_ptr<Service::Stub> stub,
                                         const routines_handler::RoutineCallback& onStart) {
  using namespace routines_handler;
  const Stream::Opener opener = [stub](::grpc::ClientContext* context, Stream::Reactor* reactor) {
    stub->async()->RegisterRoutinesStream(context, reactor);
  };
  const grpc::RegistrationHandler<Request, Response> onRegistration = [](Stream& stream) {
    return handle_connect_routine(stream);
  };
  const auto onMessage = routines_handler::new_message_handler(onStart);
  const Request registration = routines_handler::registrationMessage();
  const bool delivered =
      co_await grpc::connect<Request, Response>(transport, registration, opener, onRegistration, onMessage);
  co_return delivered;
}

boost::asio::awaitable<bool> runMeasurements(grpc::Transport& transport, std::shared_ptr<Service::Stub> stub,
                                             const measurement_handler::MeasurementCallback& measure) {
  using namespace measurement_handler;
  const Stream::Opener opener = [stub](::grpc::ClientContext* context, Stream::Reactor* reactor) {
    stub->async()->RegisterMeasurementStream(context, reactor);
  };
  const grpc::RegistrationHandler<Request, Response> onRegistration = [](Stream& stream) {
    return handle_connect_measurement(stream);
  };
  const auto onMessage = measurement_handler::new_message_handler(measure);
  const Request registration = measurement_handler::registrationMessage();
  const bool delivered =
      co_await grpc::connect<Request, Response>(transport, registration, opener, onRegistration, onMessage);
  co_return delivered;
}

}  // namespace

boost::asio::awaitable<std::shared_ptr<::grpc::Channel>> connect(grpc::Transport& transport,
                                                                 const std::string& endpointArg,
                                                                 ConnectionLogger logger,
                                                                 const grpc::ConnectorOptions& optionsArg) {
  const std::string endpoint = endpointArg;
  const grpc::ConnectorOptions options = optionsArg;
  const std::string target = grpc::dialTarget(endpoint, "Routine Gate Url cannot be parsed");
  for (;;) {
    auto channel = grpc::Transport::channel(target);
    const auto connected = co_await transport.connect(channel, options.connectTimeout);
    logger(connected.has_value(), endpoint);
    if (connected) {
      UPD_INFO(kTarget, "Connected to RoutineGate");
      co_return channel;
    }
    UPD_WARN(kTarget, "Could not connect to RoutineGate at {}: {}", endpoint, connected.error());
    co_await options.sleep(options.connectionPause);
  }
}

boost::asio::awaitable<void> start_diag_connector(grpc::Transport& transport, const std::string& endpointArg,
                                                  const measurement_handler::MeasurementCallback& measureArg,
                                                  const routines_handler::RoutineCallback& onStartArg,
                                                  ConnectionLogger logger, const grpc::ConnectorOptions& optionsArg) {
  const std::string endpoint = endpointArg;
  const auto measure = measureArg;
  const auto onStart = onStartArg;
  const grpc::ConnectorOptions options = optionsArg;
  grpc::ReconnectPause pause(options.firstBarrenPause, options.connectionPause);
  for (;;) {
    const auto channel = co_await connect(transport, endpoint, logger, options);
    // Both streams share the connection, each through its own stub.
    const auto routineStub = std::shared_ptr<Service::Stub>(Service::NewStub(channel));
    const auto measurementStub = std::shared_ptr<Service::Stub>(Service::NewStub(channel));
    UPD_DEBUG(kTarget, "Starting tasks");
    auto routines = runRoutines(transport, routineStub, onStart);
    auto measurements = runMeasurements(transport, measurementStub, measure);
    // The first stream to end ends the other.
    const auto [routinesDelivered, measurementsDelivered] =
        co_await updater::runtime::raceBoth(std::move(routines), std::move(measurements));
    UPD_DEBUG(kTarget, "tasks started");
    if (routinesDelivered.value_or(false) || measurementsDelivered.value_or(false)) {
      pause.reset();
      continue;
    }
    const auto wait = pause.afterBarrenStream();
    if (wait > std::chrono::steady_clock::duration::zero()) co_await options.sleep(wait);
  }
}

}  // namespace connectors::diag_connector
