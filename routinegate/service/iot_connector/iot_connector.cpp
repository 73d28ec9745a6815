#include "routinegate/service/iot_connector/iot_connector.h"

#include <memory>

#include "routinegate/service/grpc_server_core/bidirectional_streaming_async_state_machine.h"
#include "routinegate/service/grpc_server_core/log_event.h"
#include "routinegate/service/grpc_server_core/unary_async_state_machine.h"
#include "routinegate/service/iotclients/adaptation_client.h"
#include "routinegate/service/iotclients/coding_client.h"
#include "routinegate/service/iotclients/dtc_client.h"
#include "routinegate/service/iotclients/measurement_client.h"
#include "routinegate/service/iotclients/routines_client.h"

namespace iot_connector {

namespace dm = diagnostic_messages::V0;
using grpc_server_core::IUserContext;
using grpc_server_core::Result;

namespace {

// The call's client, made by whichever of its reader or writer runs first and
// destroyed with the call.
template <typename Client, typename... Args>
Client& clientOf(IUserContext& context, Args&... args) {
  if (!context.userData) {
    return *grpc_server_core::setUserData(context, std::make_unique<Client>(context, args...));
  }
  return *static_cast<Client*>(context.userData.get());
}

}  // namespace

IotConnector::IotConnector(env_vars::IEnvVars& env, platform_connector::IPlatformConnector& platform)
    : log_("IotConn"), registry_(std::make_shared<iotclients::ServiceRegistry>()), env_(env), platform_(platform) {
  const std::string address = env_.get(env_vars::GrpcListenAddress).value();
  server_ = grpc_server_core::makeGrpcServer(address, this, grpc_server_core::kAsynchronousMode, serverConfig(),
                                             grpc_server_core::internal::logEvent);
  platform_.setCallback(this);
  log_->info("Implemented APIs: {}", "diagnostic_services.V0.DiagnosticService");
}

IotConnector::~IotConnector() {
  joinDebounceThread();
  server_.reset();
}

void IotConnector::DoRunStateChange(state_manager::State state) {
  switch (state) {
    case state_manager::StartAtInit:
      server_->buildAndStart(std::unique_ptr<grpc_server_core::StateMachineList>(makeStateMachines()), false);
      break;
    case state_manager::StopAtDeinit: {
      joinDebounceThread();
      log_->debug("DoRunStateChange: StopAtDeinit");
      iotclients::IIotClient::cancelAllClients(*registry_);
      const bool stopped = server_->stop();
      log_->debug("DoRunStateChange, StopAtDeinit: Clients cancelled. GrpcServer stopped {} ",
                  stopped ? "successfully" : "not possible.");
      break;
    }
    default:
      break;
  }
}

grpc_server_core::StateMachineList* IotConnector::makeStateMachines() {
  using AsyncService = AsyncDiagnosticService;
  using grpc::CompletionQueue;
  using grpc::ServerCompletionQueue;
  using grpc::ServerContext;
  using CodingMachine = grpc_server_core::UnaryAsyncStateMachine<AsyncService, dm::CodingReq, dm::CodingResp>;
  using DtcMachine =
      grpc_server_core::UnaryAsyncStateMachine<AsyncService, dm::DtcIotToPlatformMsg, dm::DtcPlatformToIotMsg>;
  using AdaptationMachine =
      grpc_server_core::BidirectionalStreamingAsyncStateMachine<AsyncService, dm::GetAdaptationReq, dm::AdaptationMsg>;
  using MeasurementMachine =
      grpc_server_core::BidirectionalStreamingAsyncStateMachine<AsyncService, dm::MeasurementIotToPlatformMsg,
                                                                dm::MeasurementPlatformToIotMsg>;
  using RoutinesMachine =
      grpc_server_core::BidirectionalStreamingAsyncStateMachine<AsyncService, dm::RoutinesIotToPlatformMsg,
                                                                dm::RoutinesPlatformToIotMsg>;

  auto* machines = new grpc_server_core::StateMachineList;
  machines->push_back(new CodingMachine(
      this,
      [](AsyncService* s, ServerContext* c, dm::CodingReq* r, CodingMachine::Responder* w, CompletionQueue* q,
         ServerCompletionQueue* n, void* t) { s->RequestRequestCoding(c, r, w, q, n, t); },
      [this](IUserContext& c, const dm::CodingReq& r, dm::CodingResp& w) {
        return requestCodingUnaryRequest(c, r, w);
      },
      "unary_coding"));
  machines->push_back(new AdaptationMachine(
      this,
      [](AsyncService* s, ServerContext* c, AdaptationMachine::Stream* st, CompletionQueue* q, ServerCompletionQueue* n,
         void* t) { s->RequestRegisterAdaptationStream(c, st, q, n, t); },
      [this](IUserContext& c, const dm::GetAdaptationReq& m) { return registerAdaptionStreamReader(c, m); },
      [this](IUserContext& c, dm::AdaptationMsg& m) { return registerAdaptionStreamWriter(c, m); },
      "bidi_adaptation"));
  machines->push_back(new MeasurementMachine(
      this,
      [](AsyncService* s, ServerContext* c, MeasurementMachine::Stream* st, CompletionQueue* q, ServerCompletionQueue* n,
         void* t) { s->RequestRegisterMeasurementStream(c, st, q, n, t); },
      [this](IUserContext& c, const dm::MeasurementIotToPlatformMsg& m) {
        return registerMeasurementStreamReader(c, m);
      },
      [this](IUserContext& c, dm::MeasurementPlatformToIotMsg& m) { return registerMeasurementStreamWriter(c, m); },
      "bidi_measurement"));
  machines->push_back(new RoutinesMachine(
      this,
      [](AsyncService* s, ServerContext* c, RoutinesMachine::Stream* st, CompletionQueue* q, ServerCompletionQueue* n,
         void* t) { s->RequestRegisterRoutinesStream(c, st, q, n, t); },
      [this](IUserContext& c, const dm::RoutinesIotToPlatformMsg& m) { return registerRoutinesStreamReader(c, m); },
      [this](IUserContext& c, dm::RoutinesPlatformToIotMsg& m) { return registerRoutinesStreamWriter(c, m); },
      "bidi_routine"));
  machines->push_back(new DtcMachine(
      this,
      [](AsyncService* s, ServerContext* c, dm::DtcIotToPlatformMsg* r, DtcMachine::Responder* w, CompletionQueue* q,
         ServerCompletionQueue* n, void* t) { s->RequestRequestModifyDtcUnary(c, r, w, q, n, t); },
      [this](IUserContext& c, const dm::DtcIotToPlatformMsg& r, dm::DtcPlatformToIotMsg& w) {
        return modifyDTCUnaryRequest(c, r, w);
      },
      "unary_dtc"));
  return machines;
}

grpc::Status IotConnector::requestCodingUnaryRequest(IUserContext& context, const dm::CodingReq& request,
                                                     dm::CodingResp& response) const {
  log_->debug("Client {} called: {}", context.getPeer(), "requestCodingUnaryRequest");
  iotclients::CodingClient client(context, registry_, request, response, platform_);
  const grpc::Status status = client.run();
  log_->debug("Client {} closed: {}", context.getPeer(), "requestCodingUnaryRequest");
  return status;
}

grpc::Status IotConnector::modifyDTCUnaryRequest(IUserContext& context, const dm::DtcIotToPlatformMsg& request,
                                                 dm::DtcPlatformToIotMsg& response) const {
  log_->debug("Client {} called: {}", context.getPeer(), "modifyDTCUnaryRequest");
  iotclients::DtcClient client(context, registry_, request, response, platform_);
  const grpc::Status status = client.run();
  log_->debug("Client {} closed: {}", context.getPeer(), "modifyDTCUnaryRequest");
  return status;
}

Result IotConnector::registerRoutinesStreamReader(IUserContext& context, const dm::RoutinesIotToPlatformMsg& msg) {
  log_->debug("Client {} called: {}", context.getPeer(), "registerRoutinesStreamReader");
  return clientOf<iotclients::RoutinesClient>(context, registry_, platform_, env_).onMessage(msg);
}

Result IotConnector::registerRoutinesStreamWriter(IUserContext& context, dm::RoutinesPlatformToIotMsg& msg) {
  return clientOf<iotclients::RoutinesClient>(context, registry_, platform_, env_).nextMessage(msg);
}

Result IotConnector::registerMeasurementStreamReader(IUserContext& context,
                                                     const dm::MeasurementIotToPlatformMsg& msg) {
  log_->debug("Client {} called: {}", context.getPeer(), "registerMeasurementStreamReader");
  return clientOf<iotclients::MeasurementClient>(context, registry_, env_).onMessage(msg);
}

Result IotConnector::registerMeasurementStreamWriter(IUserContext& context, dm::MeasurementPlatformToIotMsg& msg) {
  return clientOf<iotclients::MeasurementClient>(context, registry_, env_).nextMessage(msg);
}

Result IotConnector::registerAdaptionStreamReader(IUserContext& context, const dm::GetAdaptationReq& msg) {
  log_->debug("Client {} called: {}", context.getPeer(), "registerAdaptionStreamReader");
  return clientOf<iotclients::AdaptationClient>(context, registry_, platform_, env_).onMessage(msg);
}

Result IotConnector::registerAdaptionStreamWriter(IUserContext& context, dm::AdaptationMsg& msg) {
  return clientOf<iotclients::AdaptationClient>(context, registry_, platform_, env_).nextMessage(msg);
}

std::unique_ptr<IIotConnector> getIotConnectorComponent(env_vars::IEnvVars& env,
                                                        platform_connector::IPlatformConnector& platform) {
  return std::make_unique<IotConnector>(env, platform);
}

}  // namespace iot_connector
