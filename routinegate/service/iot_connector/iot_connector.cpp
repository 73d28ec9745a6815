/*
 * Links IoT modules, which reach it through the async gRPC diagnostics service, with diagnostic
 * requests from the platform side. The constructor builds the server with this connector as its
 * service and registers itself as the platform callback. At StartAtInit the server starts with the
 * five machines from makeStateMachines; at StopAtDeinit the debounce thread is joined, all clients
 * are cancelled and the server stops. Coding and DTC calls each run a client that lasts for one
 * handler call, while each stream keeps one client per call in the context's userData. Platform
 * requests become protobuf messages that are queued to clients found through the shared registry.
 */
#include "routinegate/service/iot_connector/iot_connector.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "routinegate/service/grpc_server_core/bidirectional_streaming_async_state_machine.h"
#include "routinegate/service/grpc_server_core/log_event.h"
#include "routinegate/service/grpc_server_core/unary_async_state_machine.h"
#include "routinegate/service/iot_connector/server_config.h"
#include "routinegate/service/iotclients/adaptation_client.h"
#include "routinegate/service/iotclients/coding_client.h"
#include "routinegate/service/iotclients/dtc_client.h"
#include "routinegate/service/iotclients/measurement_client.h"
#include "routinegate/service/iotclients/routines_client.h"

namespace iot_connector {

namespace dm = diagnostic_messages::V0;
using grpc_server_core::IUserContext;
using grpc_server_core::Result;
using namespace std::chrono_literals;

namespace {

// The call's client, made by whichever of its reader or writer runs first and
// destroyed with the call.
template <typename Client, typename... Args>
Client& clientOf(IUserContext& context, Args&... args) {
  // Empty userData means the call has no client yet; the first of the reader or writer creates it,
  // and later calls cast it back, so both must name the same Client type.
  if (!context.userData) {
    return *grpc_server_core::setUserData(context, std::make_unique<Client>(context, args...));
  }
  return *static_cast<Client*>(context.userData.get());
}

// DID under which the routine-status answer is reported.
constexpr std::uint64_t kRoutineStatusDid = 0x0102;
// How long change indications are gathered before a single notification goes out.
constexpr auto kDebounceDelay = 750ms;

// Start carries the id and payload bytes, while Stop and RequestResults carry only the id; any
// other type throws std::invalid_argument to the caller.
dm::RoutinesPlatformToIotMsg routineMessage(const internaldiagtypes::RoutineRequest& request) {
  dm::RoutinesPlatformToIotMsg msg;
  switch (request.type) {
    case internaldiagtypes::Start:
      msg.mutable_start_routine_req()->set_rid(request.id);
      // The payload bytes are copied into the protobuf bytes field as a std::string.
      msg.mutable_start_routine_req()->set_payload(std::string(request.payload.begin(), request.payload.end()));
      break;
    case internaldiagtypes::Stop:
      msg.mutable_stop_routine_req()->set_rid(request.id);
      break;
    case internaldiagtypes::RequestResults:
      msg.mutable_get_result_req()->set_rid(request.id);
      break;
    default:
      throw std::invalid_argument("Got an unknown RoutineRequestType - check the code");
  }
  return msg;
}

}  // namespace

// The registry is shared with every client created later.
IotConnector::IotConnector(env_vars::IEnvVars& env, platform_connector::IPlatformConnector& platform)
    : log_("IotConn"), registry_(std::make_shared<iotclients::ServiceRegistry>()), env_(env), platform_(platform) {
  const std::string address = env_.get(env_vars::GrpcListenAddress).value();
  // This connector is the service object the server registers; its log lines go through the
  // framework's logEvent.
  server_ = grpc_server_core::makeGrpcServer(address, this, grpc_server_core::kAsynchronousMode, serverConfig(),
                                             grpc_server_core::internal::logEvent);
  // From here on the platform can call the on...Request methods.
  platform_.setCallback(this);
  log_->info("Implemented APIs: {}", "diagnostic_services.V0.DiagnosticService");
}

IotConnector::~IotConnector() {
  // Joined first because the debounce thread uses registry_ and log_ through this.
  joinDebounceThread();
  server_.reset();
}

void IotConnector::DoRunStateChange(state_manager::State state) {
  switch (state) {
    case state_manager::StartAtInit:
      server_->buildAndStart(makeStateMachines(), false);
      break;
    case state_manager::StopAtDeinit: {
      // Waits for a pending debounce, so no notification runs after the clients are cancelled.
      joinDebounceThread();
      log_->debug("DoRunStateChange: StopAtDeinit");
      // Clients are cancelled before the stop, so their open calls are already ending when the
      // server shuts down.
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

// The AUTOSAR side's requests, as the diagnostics service routes them.

void IotConnector::onRoutineRequest(std::weak_ptr<internaldiagtypes::RoutineRequest> weak) {
  // The platform may already have dropped the request; a single lock decides whether it is still
  // alive.
  const auto request = weak.lock();
  if (!request) {
    log_->warn("Internal routine request not valid anymore - ignoring");
    return;
  }
  // Kept for the whole dispatch: the client cannot leave while it is used.
  const auto routines = registry_->routines.read();
  // Routine clients are keyed by routine id.
  const auto it = routines->find(request->id);
  if (it == routines->end()) {
    log_->warn("No client is reqistered for Routine did 0x{:X}", request->id);
    // An unknown id is answered with NOT_AVAILABLE at once.
    request->setResponse(std::make_shared<internaldiagtypes::RoutineResponse>(request->id,
                                                                              internaldiagtypes::NOT_AVAILABLE));
    return;
  }
  iotclients::RoutinesClient& client = *it->second;
  dm::RoutinesPlatformToIotMsg msg = routineMessage(*request);
  // The weak request is recorded before the message is queued, so the client's reply can find it.
  client.addOutstandingRequest(request->id, weak);
  log_->info("Sending {} did 0x{:X} to client {}", msg.GetTypeName(), request->id, client.peer());
  client.queueMessage(std::move(msg));
}

void IotConnector::onMeasurementRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> weak) {
  const auto request = weak.lock();
  if (!request) {
    log_->warn("Internal Measurement request not valid anymore - ignoring");
    return;
  }
  dm::MeasurementPlatformToIotMsg msg;
  msg.mutable_measurement_req()->set_did(request->id);
  msg.mutable_measurement_req()->set_unique_request_id(request->requestNumber);
  // A false here ends the request before anything is sent.
  if (!registry_->outstandingMeasurements.addOutstandingMeasurement(request->requestNumber, weak)) {
    return;
  }
  // The status-iteration DID asks every client and gathers answers until the request's deadline,
  // blocking this thread for that time.
  if (request->id == iotclients::kStatusIterationDid) {
    // Cleared before sending, so the snapshot holds only answers to this round.
    registry_->statusIteration.reset();
    const std::size_t n = iotclients::forwardMeasurementRequest(*registry_, msg);
    log_->debug("Added Measurement did 0x{:X} to queue from {} clients, start waiting for responses...", request->id,
                n);
    std::this_thread::sleep_for(internaldiagtypes::remainingUntil(request->getDeadline()));
    log_->debug("Done waiting for responses on Measurement did 0x{:X} ", request->id);
    // The collected snapshot answers the request even if no client replied.
    registry_->outstandingMeasurements.setMeasurementResponse(
        request->requestNumber,
        std::make_shared<internaldiagtypes::MeasurementResponse>(request->id, registry_->statusIteration.snapshot()));
    return;
  }
  const std::size_t n = iotclients::forwardMeasurementRequest(*registry_, msg);
  log_->debug("Requested Measurement did 0x{:X} from {} clients", request->id, n);
  // With no client to ask, the request is answered NOT_AVAILABLE at once; otherwise a client's
  // reply answers it later.
  if (n == 0) {
    request->setResponse(std::make_shared<internaldiagtypes::MeasurementResponse>(request->id,
                                                                                  internaldiagtypes::NOT_AVAILABLE));
  }
}

void IotConnector::onRoutineStatusRequest(std::weak_ptr<internaldiagtypes::MeasurementRequest> weak) {
  log_->info("Forward request status routines to all clients...");
  const auto request = weak.lock();
  if (!request) {
    log_->warn("Internal routine request not valid anymore - ignoring");
    return;
  }
  std::atomic<bool>& active = registry_->routineActive;
  // Reset before the round; the answer below is 0xC0 if the flag became true during the wait, else
  // 0x00.
  active.store(false);
  // Held exclusively until the answer is set: no routine is registered or
  // dropped while the modules are asked.
  const auto routines = registry_->routines.write();
  for (const auto& [rid, client] : *routines) {
    dm::RoutinesPlatformToIotMsg msg;
    msg.mutable_get_result_req()->set_rid(rid);
    log_->info("Sending {} did 0x{:X} to client {}", msg.GetTypeName(), rid, client->peer());
    client->queueMessage(std::move(msg));
  }
  std::this_thread::sleep_for(internaldiagtypes::remainingUntil(request->getDeadline()));
  const std::uint8_t byte = active.load() ? 0xC0 : 0x00;
  request->setResponse(
      std::make_shared<internaldiagtypes::MeasurementResponse>(kRoutineStatusDid, internaldiagtypes::Bytes{byte}));
  // Reset again, so the next round starts from false.
  active.store(false);
}

void IotConnector::SendAdaptationChangeIndDebounced() {
  bool expected = false;
  // Only the caller that flips the flag from false to true starts a debounce; calls made while one
  // is pending are dropped, since the pending send covers them.
  if (!debouncePending_.compare_exchange_strong(expected, true)) {
    log_->trace("Did not get debounce lock");
    return;
  }
  std::lock_guard lock(debounceThreadMutex_);
  // Holding the flag means any earlier thread has already stored false, so this join waits at most
  // for its final log line.
  if (debounceThread_.joinable()) {
    debounceThread_.join();  // an earlier debounce that has finished
  }
  // The thread uses this; the destructor and StopAtDeinit both wait for it through
  // joinDebounceThread.
  debounceThread_ = std::thread([this] {
    log_->trace("Got debounce lock, postponing execution");
    std::this_thread::sleep_for(kDebounceDelay);
    log_->debug("Sending debounced Adaptation Change Indication");
    const std::size_t n = iotclients::notifyAdaptationClients(*registry_);
    // Free before the line: once it is written, a new change starts a
    // debounce of its own.
    debouncePending_.store(false);
    log_->info("Notified " + std::to_string(n) + " clients about Adaptation change");
  });
}

void IotConnector::joinDebounceThread() {
  // The mutex keeps a join from racing with the start of a new debounce thread.
  std::lock_guard lock(debounceThreadMutex_);
  if (debounceThread_.joinable()) {
    debounceThread_.join();
  }
}

// The calls of the service: their state machines and handlers.

std::unique_ptr<grpc_server_core::StateMachineList> IotConnector::makeStateMachines() {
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

  // Each machine gets this connector as its service, a lambda that posts the matching Request...
  // call, its handlers, and an id used in its log lines.
  auto machines = std::make_unique<grpc_server_core::StateMachineList>();
  machines->push_back(new CodingMachine(
      this,
      [](AsyncService* s, ServerContext* c, dm::CodingReq* r, CodingMachine::Responder* w, CompletionQueue* q,
         ServerCompletionQueue* n, void* t) { s->RequestRequestCoding(c, r, w, q, n, t); },
      [this](IUserContext& c, const dm::CodingReq& r, dm::CodingResp& w) {
        return requestCodingUnaryRequest(c, r, w);
      },
      "unary_coding"));
  // Stream machines take a reader for each incoming message and a writer that fills each outgoing
  // one.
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
  // The client lives only for this handler call; its run gives the status that finishes the call.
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
  // The reader and writer of one call share whichever client clientOf made first.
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
