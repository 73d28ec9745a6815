// VehicleConnectorImpl: construction, initialisation, connection, the log
// switch, the mapping of the client's result codes and state changes, and the
// reports to the program's callbacks. Subscriptions, publications and
// received payloads have sources of their own (see the header).
#include "sdk/src/connector/vehicle_connector_impl.h"

#include <optional>

#include "sdk/src/connector/callback_scope.h"
#include "sdk/src/connector/connector_log.h"
#include "sdk/src/connector/topic_rules.h"

namespace fennic::clsdk {

using logging::LogLevel;
using mqtt::ConnectionState;
using mqtt::ConnectionStateChangeReason;

// Member order matters here: serviceId_ and config_ are declared before responseTopicPrefix_ and
// logSwitch_, so both are already moved in when those read them. For service id "svc01" the prefix
// is "response/svc01/".
VehicleConnectorImpl::VehicleConnectorImpl(std::shared_ptr<mqtt::IMqttClient> client, std::string serviceId,
                                           config::SDKConfig config)
    : client_(std::move(client)),
      serviceId_(std::move(serviceId)),
      responseTopicPrefix_(std::string(kResponseTopicRoot) + serviceId_ + "/"),
      config_(std::move(config)),
      logSwitch_(config_.enableLogging) {
  // The client's own logging follows the configuration from the start; a null client is skipped
  // here.
  if (client_) client_->setLogging(config_.enableLogging);
}

VehicleConnectorImpl::~VehicleConnectorImpl() {
  // The client goes first: its network thread is joined before anything that
  // a handler could touch is destroyed.
  if (client_) client_->deinit();
  // Releases this connection's share of the client once deinit has stopped it.
  client_.reset();
}

bool VehicleConnectorImpl::init(PayloadCallback payloadCallback, AckCallback ackCallback,
                                ConnectionStatusCallback connectionStatusCallback) {
  // Only a successful init sets initialised_, so init may be called again after the client fails
  // to initialise.
  if (initialised_) {
    logIf(logging(), LogLevel::Debug, "Vehicle Connector is already initialized");
    return false;
  }
  // The callbacks are replaced before the client is initialised, so a failed init still leaves the
  // new ones stored.
  payloadCallback_ = std::move(payloadCallback);
  ackCallback_ = std::move(ackCallback);
  connectionStatusCallback_ = std::move(connectionStatusCallback);
  logIf(logging(), LogLevel::Debug, "SDK-Version: ", getVersion());
  logIf(logging(), LogLevel::Debug, "SDK-Config: (hostname: ", config_.hostname, ", port: ", config_.port,
        ", topicCheck: ", int{config_.topicCheck}, ", enableLogging: ", int{logging()},
        ", AuthDisabled: ", int{config_.AuthDisabled}, ")");
  // Authentication is requested unless the configuration disables it.
  if (!client_->init(serviceId_, config_.hostname, config_.port, !config_.AuthDisabled)) {
    logIf(logging(), LogLevel::Debug, "Failed to initialize MQTT client");
    return false;
  }
  logIf(logging(), LogLevel::Debug, "Successfully initialized");
  initialised_ = true;
  // The handlers are registered only after a successful init. Each captures this, so the client
  // has to be stopped before this object goes, which the destructor does first.
  client_->setConnectionStateChangedCallback(
      [this](ConnectionState state, ConnectionStateChangeReason reason) { onConnectionStateChange(state, reason); });
  client_->setSubscribeCallback([this](int msgId, mqtt::SubscribeResultCode code) { onSubscribeCallback(msgId, code); });
  client_->setUnsubscribeCallback(
      [this](int msgId, mqtt::UnsubscribeResultCode code) { onUnsubscribeCallback(msgId, code); });
  client_->setPublishCallback([this](int msgId, mqtt::PublishResultCode code) { onPublishCallback(msgId, code); });
  client_->setIncomingMessageCallback([this](const std::string& topic, const std::string& payload,
                                             const std::string& correlationData, const std::string& responseTopic) {
    onIncomingMessageCallback(topic, payload, correlationData, responseTopic);
  });
  return true;
}

ConnectionStatus VehicleConnectorImpl::connect() {
  // Before a successful init, and while the client is reconnecting on its own, Error is returned
  // without touching the connection.
  if (!initialised_) {
    logIf(logging(), LogLevel::Error, "Not initialized, init() must be called before connect()");
    return ConnectionStatus::Error;
  }
  if (client_->isReconnecting()) {
    logIf(logging(), LogLevel::Error, "SDK is already trying to reconnect");
    return ConnectionStatus::Error;
  }
  const mqtt::ConnectResultCode code = client_->connect();
  // UNKNOWN_ERROR is logged as a refused connection that the client will retry; getConnackStatus
  // still reports it to the caller as Error.
  if (code != mqtt::ConnectResultCode::UNKNOWN_ERROR) {
    logIf(logging(), LogLevel::Debug, "Connect operation result: ", code);
  } else {
    logIf(logging(), LogLevel::Debug, "Connect operation result: CONNECTION REFUSED, SDK will try to reconnect");
  }
  return getConnackStatus(code);
}

bool VehicleConnectorImpl::disConnect() {
  // Only a real disconnect returns true. Being already disconnected also returns false, like a
  // failure, but is logged at Debug rather than Error.
  switch (client_->disconnect()) {
    case mqtt::DisconnectResultCode::DISCONNECTED:
      logIf(logging(), LogLevel::Debug, "Successfully disconnected from broker");
      return true;
    case mqtt::DisconnectResultCode::ALREADY_DISCONNECTED:
      logIf(logging(), LogLevel::Debug, "Already disconnected from broker");
      return false;
    default:
      logIf(logging(), LogLevel::Error, "Failed to disconnect from broker");
      return false;
  }
}

bool VehicleConnectorImpl::topicHasNoZeroByte(const std::string& topic) const {
  // The log line prints c_str(), so it shows only the part of the topic before the zero byte.
  if (topic.find('\0') == std::string::npos) return true;
  logIf(logging(), LogLevel::Error, "Invalid topic (contains a zero byte): ", topic.c_str());
  return false;
}

bool VehicleConnectorImpl::filterAcceptable(const std::string& filter) const {
  // The zero-byte test runs first; an empty filter passes it and is then refused by the emptiness
  // test.
  if (!topicHasNoZeroByte(filter)) return false;
  if (!filter.empty()) return true;
  logIf(logging(), LogLevel::Error, "Invalid topic (empty)");
  return false;
}

void VehicleConnectorImpl::logConfigure(bool enable) {
  // logging() reads this with relaxed ordering, so a switch made on another thread reaches later
  // log lines with no ordering against other data.
  logSwitch_.store(enable);
  if (client_) client_->setLogging(enable);
}


// ALREADY_CONNECTED counts as success, so a second connect also returns Ok; every code not listed,
// UNKNOWN_ERROR among them, becomes Error.
ConnectionStatus VehicleConnectorImpl::getConnackStatus(const mqtt::ConnectResultCode& code) const {
  switch (code) {
    case mqtt::ConnectResultCode::CONNECTED:
    case mqtt::ConnectResultCode::ALREADY_CONNECTED: return ConnectionStatus::Ok;
    case mqtt::ConnectResultCode::AUTH_ERROR: return ConnectionStatus::AuthenticationError;
    case mqtt::ConnectResultCode::BANNED: return ConnectionStatus::BannedFor30Sec;
    case mqtt::ConnectResultCode::CLIENT_ID_INVALID: return ConnectionStatus::ClientIdInvalid;
    default: return ConnectionStatus::Error;
  }
}

AckStatus VehicleConnectorImpl::getSubackStatus(const mqtt::SubscribeResultCode& code) const {
  switch (code) {
    // Only GRANTED_QOS1 counts as success, and every code not listed maps to Error.
    case mqtt::SubscribeResultCode::GRANTED_QOS1: return AckStatus::Ok;
    case mqtt::SubscribeResultCode::CLAIMS_NOT_AUTHORIZED: return AckStatus::NotAuthorized;
    default: return AckStatus::Error;
  }
}

AckStatus VehicleConnectorImpl::getUnsubackStatus(const mqtt::UnsubscribeResultCode& code) const {
  switch (code) {
    case mqtt::UnsubscribeResultCode::SUCCESS: return AckStatus::Ok;
    case mqtt::UnsubscribeResultCode::NO_SUB_EXISTED: return AckStatus::NoSubscriptionExists;
    default: return AckStatus::Error;
  }
}

AckStatus VehicleConnectorImpl::getPubackStatus(const mqtt::PublishResultCode& code) const {
  switch (code) {
    case mqtt::PublishResultCode::SUCCESS: return AckStatus::Ok;
    // A PUBLISH that reached no subscriber is reported as NoSubscriptionExists, not as success.
    case mqtt::PublishResultCode::NO_MATCHING_SUBS: return AckStatus::NoSubscriptionExists;
    case mqtt::PublishResultCode::CLAIMS_NOT_AUTHORIZED: return AckStatus::NotAuthorized;
    case mqtt::PublishResultCode::INVALID_PAYLOAD: return AckStatus::PublishedInvalidPayload;
    default: return AckStatus::Error;
  }
}

namespace {

// One row per pair of client state and reason: the level and text to log, and the public status to
// report, or none when the change is only logged.
struct StateChange {
  ConnectionState state;
  ConnectionStateChangeReason reason;
  LogLevel level;
  const char* text;
  std::optional<ConnectionStatus> status;
};

constexpr const char* kLostReconnect = "[CONNACK] Lost connection to the broker, SDK will initiate a reconnect";

// Searched linearly, and the first row matching both state and reason wins; a pair missing from
// the table is neither logged nor reported. The ordinary disconnect and the first successful
// connection carry no status, so neither reaches the status callback.
const StateChange kStateChanges[] = {
    {ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION, LogLevel::Error, kLostReconnect,
     ConnectionStatus::Disconnected},
    {ConnectionState::DISCONNECTED, ConnectionStateChangeReason::SUCCESSFUL_DISCONNECT, LogLevel::Error,
     "[CONNACK] Successfully disconnected from broker", std::nullopt},
    {ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CLAIMS_CHANGED, LogLevel::Error,
     "[CONNACK] The service is disconnected due to update of claims at the VC broker, SDK will initiate a reconnect",
     ConnectionStatus::DisconnectedDueToClaimsUpdate},
    {ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CONNECT_FAILED, LogLevel::Error,
     "[CONNACK] Lost connection to the broker, connection failed", ConnectionStatus::Error},
    {ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CLIENT_ID_INVALID, LogLevel::Error,
     "[CONNACK] Lost connection to the broker, service needs to update client id (service id) and create a new "
     "instance of the SDK",
     ConnectionStatus::ClientIdInvalid},
    {ConnectionState::DISCONNECTED, ConnectionStateChangeReason::AUTHENTICATION_ERROR, LogLevel::Error,
     "[CONNACK] Lost connection to the broker, service needs to update SDK to latest version",
     ConnectionStatus::AuthenticationError},
    {ConnectionState::DISCONNECTED, ConnectionStateChangeReason::INVALID_PACKET, LogLevel::Error,
     "[CONNACK] Disconnected by broker due to an invalid MQTT packet, SDK will initiate a reconnect",
     ConnectionStatus::Disconnected},
    {ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED, LogLevel::Debug,
     "[CONNACK] The service is reconnected but needs to resubscribe", ConnectionStatus::Reconnected},
    {ConnectionState::CONNECTED, ConnectionStateChangeReason::CONNECTION_ESTABLISHED, LogLevel::Debug,
     "[CONNACK] Successfully connected to the broker", std::nullopt},
};

}  // namespace

void VehicleConnectorImpl::onConnectionStateChange(ConnectionState state, ConnectionStateChangeReason reason) const {
  for (const StateChange& change : kStateChanges) {
    if (change.state != state || change.reason != reason) continue;
    logIf(logging(), change.level, change.text);
    // The status callback runs on the thread the client calls this handler from, inside a
    // CallbackScope that reportStatus sets up.
    if (change.status) reportStatus(*change.status);
    return;
  }
}

void VehicleConnectorImpl::reportAck(const std::string& topic, AckStatus status, int msgId) const {
  // An unset callback drops the report silently; reportStatus and reportPayload do the same.
  if (!ackCallback_) return;
  // The scope marks this thread for the length of the call, so deleteInstance refuses to delete
  // this connection from within its own callback. On return it restores any outer mark, so nested
  // callbacks of two connections unwind correctly.
  CallbackScope scope(this);
  ackCallback_(topic, status, msgId);
}

void VehicleConnectorImpl::reportStatus(ConnectionStatus status) const {
  if (!connectionStatusCallback_) return;
  CallbackScope scope(this);
  connectionStatusCallback_(status);
}

void VehicleConnectorImpl::reportPayload(const std::string& topic, PayloadStatus status, const std::string& payload,
                                         const Metadata& metadata) const {
  if (!payloadCallback_) return;
  CallbackScope scope(this);
  payloadCallback_(topic, status, payload, metadata);
}

// Reads the thread-local mark, so it answers only for the calling thread.
const VehicleConnector* VehicleConnectorImpl::callbackOwner() { return CallbackScope::current(); }

bool VehicleConnectorImpl::refusesDeletionHere() const {
  // Compared with this, so a thread inside another connection's callback may still delete this
  // one.
  if (CallbackScope::current() != this) return false;
  logIf(logging(), LogLevel::Error, "Vehicle Connector cannot be deleted from its own callback");
  return true;
}

}  // namespace fennic::clsdk
