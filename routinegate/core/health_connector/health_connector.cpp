/*
 * Keeps a bidirectional gRPC stream to the health service. initialize opens the stream and writes
 * a registration under kRegistrationName. Success clears EHC_CANNOT_CONNECT and notifies
 * readiness; failure sets that error. resume reads each incoming message, fills the answer in
 * request() for a state change or a heartbeat, and writes it back. StartAtInit schedules the
 * stream, while StopAtDeinit and the destructor set stopping_ so later state change requests no
 * longer change the process state.
 */
#include "routinegate/core/health_connector/health_connector.h"

#include "common/process/ready_notifier.h"
#include "common/service_client/grpc_client_core/grpc_client.h"
#include "routinegate/core/health_connector/grpc_client_log_event.h"

namespace health_connector {
namespace {

using HealthMessages::V1::PlatformHealthMessage;
using HealthMessages::V1::TargetSignal;

// Only prepares the stream. The stream base passed to call() starts it.
std::unique_ptr<grpc::ClientAsyncReaderWriter<HealthMessages::V1::ClientHealthMessage, PlatformHealthMessage>>
prepareStream(HealthServices::V1::HealthService::Stub& stub, grpc::ClientContext* context,
              grpc::CompletionQueue* queue) {
  return stub.PrepareAsyncRegisterForHealthMessagesStream(context, queue);
}

// The enum's name, or "" for a number outside it.
std::string signalName(int value) {
  // TargetSignal_Name is looked up only for values the enum defines.
  return HealthMessages::V1::TargetSignal_IsValid(value)
             ? HealthMessages::V1::TargetSignal_Name(static_cast<TargetSignal>(value))
             : std::string();
}

}  // namespace

HealthConnector::HealthConnector(env_vars::IEnvVars& envVars, state_manager::IErrorStateHandler& errors,
                                 grpc_client_core::IGrpcClient& client, const grpc_client_core::ClientConfig& config)
    : HealthStreamBase(grpc_client_user::BidirectionalStreaming, client, "HealthConn", 0, config),
      log_("HealthConn"),
      errors_(errors),
      envVars_(envVars) {
  log_->info("Implemented Health APIs: {}", "HealthServices.V1.HealthService");
}

HealthConnector::~HealthConnector() {
  // stopping_ is set before cancelling, so a state change request still being handled cannot
  // reopen the process state.
  stopping_ = true;
  // User code state machines are cancelled before the wait, so the wait does not hang on them.
  grpc_client_core::GrpcClient::cancelAllUserCodeStateMachines();
  cancelAndWait();
}

void HealthConnector::DoRunStateChange(state_manager::State state) {
  // Only start and stop of the process act here. Every other state leaves the stream alone.
  switch (state) {
    case state_manager::StartAtInit:
      schedule();
      break;
    case state_manager::StopAtDeinit:
      stopping_ = true;
      cancelAndWait();
      break;
    default:
      break;
  }
}

std::string HealthConnector::endpoint() const {
  // value() throws bad_optional_access if the target is absent.
  return envVars_.get(env_vars::HealthConnectorTarget).value();
}

bool HealthConnector::initialize() {
  log_->info("Registering Health Connector: initialize");
  const std::string target = endpoint();
  // The stream must be prepared before the registration is written into request() and sent.
  call(prepareStream);
  request().mutable_registration_req()->set_client_name(kRegistrationName);
  // The write result alone decides the error state and the readiness notice.
  const bool ok = writeMessage();
  if (ok) {
    errors_.clearError(state_manager::EHC_CANNOT_CONNECT);
    log_->info("Connected Routinegate to EHC on endpoint(IP and port) {}", target);
    const int status = edge_process::notifyReady();
    log_->info("sd_notify triggered, status: {}", status);
  } else {
    errors_.setError(state_manager::EHC_CANNOT_CONNECT);
    log_->warn("Connection attempt of Routinegate to EHC on endpoint(IP and port) {} not succeeded", target);
  }
  return ok;
}

bool HealthConnector::resume(bool&) {
  bool received = false;
  const bool alive = readMessage(received);
  // With no message read, the read's result is returned and nothing is written.
  if (!received) return alive;
  log_->debug("Resume Health Connector with Msg");
  const std::string typeName = response().GetTypeName();
  log_->info("Received {}", typeName);
  switch (response().msg_case()) {
    case PlatformHealthMessage::kStateChangeReq:
      handleStateChange(response().state_change_req());
      break;
    case PlatformHealthMessage::kCheckHeartbeatReq:
      handleHeartbeat(response().check_heartbeat_req());
      break;
    default:
      log_->warn("Unknown message type {} - ignoring!", typeName);
      break;
  }
  // Whatever the message type, the contents of request() are written, and the write result ends
  // resume.
  return writeMessage();
}

void HealthConnector::handleStateChange(const HealthMessages::V1::StateChangeReq& request) {
  const int signal = request.target_signal();
  log_->info("with {}", signalName(signal));
  // The answer echoes the requested signal even when the request is ignored.
  this->request().mutable_state_change_resp()->set_current_signal(request.target_signal());
  bool changed = false;
  // Only KOFF and KON can change the state. Other signals are logged and left alone.
  if (signal != HealthMessages::V1::KOFF && signal != HealthMessages::V1::KON) {
    log_->warn("Ignored unknown platform state");
  } else if (stopping_) {
    // Shutdown has begun: following the signal now would reopen what is
    // being closed.
  } else if (signal == HealthMessages::V1::KOFF) {
    changed = setState(state_manager::kOFF);
  } else {
    changed = setState(state_manager::kON);
  }
  // The KPI is written for every KOFF signal, even during shutdown or when nothing changed.
  if (signal == HealthMessages::V1::KOFF) {
    log_.writeKpi(3, "kOFF: Ifc Deinit done");
  }
  log_->info(changed ? "Performed health state change" : "No state change or is already in that state");
}

void HealthConnector::handleHeartbeat(const HealthMessages::V1::CheckHeartbeatReq& request) {
  // A heartbeat under another name gets no answer fields, but resume still writes afterwards.
  if (request.client_name() != kRegistrationName) {
    log_->warn("Received Heartbeat message with unexpected client name {} - ignoring!", request.client_name());
    return;
  }
  log_->info("with client name {} and unique_request_id {}", kRegistrationName, request.unique_request_id());
  auto* answer = this->request().mutable_check_heartbeat_resp();
  answer->set_client_name(kRegistrationName);
  answer->set_unique_request_id(request.unique_request_id());
}

// The same tuning is used by the gRPC client and by the stream. 1572864 bytes is 1.5 MiB, and
// equal initial, minimum and maximum backoff of 1000 ms gives a fixed one-second reconnect
// interval.
grpc_client_core::ClientConfig healthClientConfig() {
  grpc_client_core::ClientConfig config;
  config.numberOfGrpcThreads = 1;
  config.numberOfCompletionQueues = 1;
  config.completionQueueWait = 200;
  config.numberOfUserCodeThreads = 1;
  config.userCodeQueueWait = 200;
  config.deadlockWarningWait = 750;
  config.deadlockWarningSpin = 750;
  config.readMessageWait = 75;
  config.readMessageSpin = 75;
  config.writeMessageWait = 1000;
  config.writeMessageSpin = 200;
  config.reconnectWait = 1000;
  config.reconnectSpin = 200;
  config.maxSendMessageLength = 1572864;
  config.maxReceiveMessageLength = 1572864;
  config.enableRetries = false;
  config.keepaliveTimeMs = 10000;
  config.keepaliveTimeoutMs = 1000;
  config.keepalivePermitWithoutCalls = true;
  config.maxPingStrikes = 5;
  config.maxPingsWithoutData = 0;
  config.initialReconnectBackoffMs = 1000;
  config.minReconnectBackoffMs = 1000;
  config.maxReconnectBackoffMs = 1000;
  return config;
}

std::unique_ptr<grpc_client_core::IGrpcClient> makeHealthGrpcClient(const env_vars::IEnvVars& envVars) {
  // Reads the same target that endpoint() logs.
  const std::string target = envVars.get(env_vars::HealthConnectorTarget).value();
  return grpc_client_core::makeGrpcClient(target, healthClientConfig(), grpc_client_core::internal::logEvent);
}

std::unique_ptr<IHealthConnector> getHealthConnectorComponent(env_vars::IEnvVars& envVars,
                                                              state_manager::IErrorStateHandler& errors,
                                                              grpc_client_core::IGrpcClient& client) {
  // The connector is given a fresh copy of the same configuration that makeHealthGrpcClient uses.
  return std::make_unique<HealthConnector>(envVars, errors, client, healthClientConfig());
}

}  // namespace health_connector
