/*
 * Runs an MQTT v5 client on libmosquitto with one looper thread, started at construction, that by
 * looperMode_ either drives the library's network loop, waits out a back-off and reconnects, or
 * sleeps. Callers' init, connect and disconnect hold apiMutex_ and hand off to the looper: connect
 * sends CONNECT while the looper is kept out of the library loop, then waits for onConnect to post
 * the CONNACK code, and disconnect waits for onDisconnect to confirm. Library events reach the
 * methods through thunks that recover the client from userdata, and become state changes and user
 * callbacks, all on the looper.
 */
#include "sdk/src/mqtt/mosquitto_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <cstdlib>
#include <cstring>

#include "sdk/src/logging/sdk_log.h"
#include "sdk/src/mqtt/auth_key.h"
#include "sdk/src/mqtt/siphash.h"

// The system's unchanged header lacks the AUTH callback and the UNSUBACK
// reason codes that this client depends on.
#ifndef LIBMOSQUITTO_CLIENT_AUTH_V5
#error "mosquitto.h is not the changed header of third_party/mosquitto"
#endif

namespace fennic::clsdk::mqtt {
namespace {

using logging::LogLevel;

// Keep-alive interval handed to every CONNECT, whether a caller's or a reconnection's.
constexpr int kKeepAliveSeconds = 60;
// Pause of an idle looper, and after a failed loop pass with no connection, so neither spins.
constexpr std::chrono::milliseconds kIdleSleep{100};
// Pause between tries for a lock, or for the network loop that a caller's connect holds.
constexpr std::chrono::milliseconds kLockRetry{5};

// The userdata given to mosquitto_new and mosquitto_reinitialise is this client.
MosquittoClient* clientOf(void* userdata) { return static_cast<MosquittoClient*>(userdata); }

// The client whose looper runs on this thread, if any.
thread_local const MosquittoClient* tLooperOf = nullptr;

// Plain functions for the library; each does nothing without a client.
void onConnectThunk(::mosquitto*, void* obj, int rc, int, const mosquitto_property*) {
  if (auto* c = clientOf(obj)) c->onConnect(rc);
}
void onDisconnectThunk(::mosquitto*, void* obj, int rc, const mosquitto_property*) {
  if (auto* c = clientOf(obj)) c->onDisconnect(rc);
}
void onMessageThunk(::mosquitto*, void* obj, const mosquitto_message* m, const mosquitto_property* props) {
  // A null message is dropped; onMessage turns topic and payload into strings.
  if (auto* c = clientOf(obj); c && m) c->onMessage(m->topic, m->payload, m->payloadlen, props);
}
void onSubscribeThunk(::mosquitto*, void* obj, int mid, int count, const int* granted, const mosquitto_property*) {
  if (auto* c = clientOf(obj)) c->onSubscribe(mid, count, granted);
}
void onUnsubscribeThunk(::mosquitto*, void* obj, int mid, int count, const int* codes, const mosquitto_property*) {
  if (auto* c = clientOf(obj)) c->onUnsubscribe(mid, count, codes);
}
void onPublishThunk(::mosquitto*, void* obj, int mid, int rc, const mosquitto_property*) {
  if (auto* c = clientOf(obj)) c->onPublish(mid, rc);
}
void onAuthThunk(::mosquitto*, void* obj, int, int, const mosquitto_property* props, void** data,
                 std::uint16_t* length) {
  if (auto* c = clientOf(obj)) c->onAuth(props, data, length);
}

// Maps the CONNACK of a caller's connect to its result; a missing authorisation and a bad
// authentication method both count as an auth error, and any other refusal is unknown.
ConnectResultCode mapConnack(int code) {
  switch (code) {
    case MQTT_RC_SUCCESS: return ConnectResultCode::CONNECTED;
    case MQTT_RC_CLIENTID_NOT_VALID: return ConnectResultCode::CLIENT_ID_INVALID;
    case MQTT_RC_NOT_AUTHORIZED: return ConnectResultCode::AUTH_ERROR;
    case MQTT_RC_BANNED: return ConnectResultCode::BANNED;
    case MQTT_RC_BAD_AUTHENTICATION_METHOD: return ConnectResultCode::AUTH_ERROR;
    default: return ConnectResultCode::UNKNOWN_ERROR;
  }
}

// Maps the code of a disconnect no caller asked for to the reason reported; 0 counts as a failed
// connection and unlisted codes as a plain loss.
ConnectionStateChangeReason lostReason(int code) {
  switch (code) {
    case 0: return ConnectionStateChangeReason::CONNECT_FAILED;
    case MQTT_RC_ADMINISTRATIVE_ACTION: return ConnectionStateChangeReason::CLAIMS_CHANGED;
    case MQTT_RC_MALFORMED_PACKET: return ConnectionStateChangeReason::INVALID_PACKET;
    default: return ConnectionStateChangeReason::LOST_CONNECTION;
  }
}

// Sleeps the whole duration; sleep_for resumes after signal interruptions.
void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace

MosquittoClient::MosquittoClient() : MosquittoClient(Timing{}) {}

// The looper starts here and runs loop() until deinit clears running_ and joins it.
MosquittoClient::MosquittoClient(Timing timing) : timing_(std::move(timing)), looper_([this] { loop(); }) {}

// Joins the looper before the handle is destroyed, so no library event runs against a freed
// client.
MosquittoClient::~MosquittoClient() { deinit(); }

bool MosquittoClient::init(const std::string& clientId, const std::string& host, int port, bool authEnabled) {
  // Waits, bounded, for a reconnection attempt in flight, which holds apiMutex_, before taking the
  // lock.
  yieldToReconnection();
  std::lock_guard api(apiMutex_);
  // Stored for reinitMosquitto and sendConnect, which every reconnection reuses.
  clientId_ = clientId;
  host_ = host;
  port_ = port;
  authEnabled_ = authEnabled;
  if (mosquitto_lib_init() != MOSQ_ERR_SUCCESS) {
    logLine(LogLevel::Error, "MQTT library initialisation failed");
    return false;
  }
  std::unique_lock handle(handleMutex_);
  // The handle is created only once; a later init keeps it and only re-initialises it below.
  if (mosq_ == nullptr) mosq_ = mosquitto_new(clientId_.c_str(), true, this);
  if (mosq_ == nullptr) {
    logLine(LogLevel::Error, "MQTT client could not be created for client id '{}'", clientId_);
    return false;
  }
  handle.unlock();
  // The protocol version and callbacks are set only in reinitMosquitto, which every init and
  // reconnection goes through.
  return reinitMosquitto();
}

// Resets the library client to a fresh state, then sets threaded mode, protocol v5 and the event
// callbacks, adding the AUTH callback only when auth is enabled; reconnectOnce calls it before
// each new CONNECT.
bool MosquittoClient::reinitMosquitto() {
  std::unique_lock handle(handleMutex_);
  if (mosq_ == nullptr) return false;
  if (mosquitto_reinitialise(mosq_, clientId_.c_str(), true, this) != MOSQ_ERR_SUCCESS) {
    logLine(LogLevel::Error, "MQTT client could not be re-initialised");
    return false;
  }
  mosquitto_threaded_set(mosq_, true);
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_v5_callback_set(mosq_, onConnectThunk);
  mosquitto_message_v5_callback_set(mosq_, onMessageThunk);
  mosquitto_subscribe_v5_callback_set(mosq_, onSubscribeThunk);
  mosquitto_publish_v5_callback_set(mosq_, onPublishThunk);
  mosquitto_unsubscribe2_v5_callback_set(mosq_, onUnsubscribeThunk);
  mosquitto_disconnect_v5_callback_set(mosq_, onDisconnectThunk);
  if (authEnabled_) mosquitto_auth_v5_callback_set(mosq_, onAuthThunk);
  return true;
}

// Sends CONNECT, with the authentication method when auth is enabled, and returns the library's
// code, or MOSQ_ERR_TIMEOUT when a caller's thread could not get the network loop out of the way.
int MosquittoClient::sendConnect() {
  mosquitto_property* props = nullptr;
  if (authEnabled_) {
    mosquitto_property_add_string(&props, MQTT_PROP_AUTHENTICATION_METHOD, std::string(kAuthMethod).c_str());
  }
  // On the looper (a reconnection, or a connect from a callback) the network
  // loop is not running or is this very call's caller. A caller's thread
  // waits until the looper has left it (bounded: a callback may itself wait
  // for the API mutex that this connect holds) and keeps it out meanwhile.
  std::unique_lock loop(loopMutex_, std::defer_lock);
  if (!onLooper()) {
    loop.lock();
    // Set under loopMutex_, so enterNetworkLoop refuses the looper; the lock itself also stays
    // held through the connect call below.
    callerConnecting_ = true;
    if (!loopLeft_.wait_for(loop, timing_.connackTimeout, [this] { return !inNetworkLoop_; })) {
      callerConnecting_ = false;
      mosquitto_property_free_all(&props);
      logLine(LogLevel::Warn, "MQTT connect: the network loop did not come free in time");
      return MOSQ_ERR_TIMEOUT;
    }
  }
  // Stays MOSQ_ERR_INVAL when the handle is gone, which connect treats as a failed send.
  int rc = MOSQ_ERR_INVAL;
  {
    std::unique_lock handle(handleMutex_);
    if (mosq_ != nullptr) {
      rc = mosquitto_connect_bind_v5(mosq_, host_.c_str(), port_, kKeepAliveSeconds, nullptr, props);
    }
  }
  // Only a caller's thread set the flag; on the looper the lock was never taken.
  if (loop.owns_lock()) callerConnecting_ = false;
  mosquitto_property_free_all(&props);
  return rc;
}

// Called by the looper before each library pass; false while a caller's connect is pending, and
// the looper retries after kLockRetry.
bool MosquittoClient::enterNetworkLoop() {
  std::lock_guard loop(loopMutex_);
  if (callerConnecting_) return false;
  inNetworkLoop_ = true;
  return true;
}

// Clears the flag under the lock, then wakes a sendConnect waiting for the loop to come free.
void MosquittoClient::leaveNetworkLoop() {
  {
    std::lock_guard loop(loopMutex_);
    inNetworkLoop_ = false;
  }
  loopLeft_.notify_all();
}

// True only on this client's looper thread, which set tLooperOf when it started.
bool MosquittoClient::onLooper() const { return tLooperOf == this; }

// Stores the new state and reports it only for a drop to disconnected from anything but
// connecting, for connected reached other than by a caller's connect, or for anything once a
// refusal was fatal. Example: a caller's connect goes connecting to connected with
// CONNECTION_ESTABLISHED, unreported since connect returns its own result; a lost link goes
// connected to disconnected and is reported.
void MosquittoClient::changeConnectionState(ConnectionState state, ConnectionStateChangeReason reason) {
  const ConnectionState old = connectionState_.exchange(state);
  if (old == state) return;
  logLine(LogLevel::Debug, "MQTT connection state {} -> {} ({})", old, state, reason);
  const bool report = (state == ConnectionState::DISCONNECTED && old != ConnectionState::CONNECTING) ||
                      (state == ConnectionState::CONNECTED &&
                       reason != ConnectionStateChangeReason::CONNECTION_ESTABLISHED) ||
                      fatalRefusal_;
  if (report) invoke(connectionStateChangedCallback_, state, reason);
}

// The slots are copied out under their lock and called without it, so a
// callback may replace callbacks (its own included).
template <typename Callback>
void MosquittoClient::store(Callback& slot, Callback callback) {
  std::lock_guard lock(callbackMutex_);
  slot = std::move(callback);
}

template <typename Callback>
Callback MosquittoClient::load(const Callback& slot) {
  std::lock_guard lock(callbackMutex_);
  return slot;
}

template <typename Callback, typename... Args>
void MosquittoClient::invoke(const Callback& slot, Args&&... args) {
  if (const Callback callback = load(slot)) callback(std::forward<Args>(args)...);
}

// Sends CONNECT and waits up to connackTimeout for the CONNACK that onConnect posts; the state
// turns connected in onConnect, not here.
ConnectResultCode MosquittoClient::connect() {
  yieldToReconnection();
  std::lock_guard api(apiMutex_);
  if (connectionState_ == ConnectionState::CONNECTED) return ConnectResultCode::ALREADY_CONNECTED;

  changeConnectionState(ConnectionState::CONNECTING, ConnectionStateChangeReason::CLIENT_SIDE_CONNECT);
  // Marks the next CONNACK and disconnect events as answers to this call rather than to a
  // reconnection.
  operationPending_ = true;

  // The sentinel is in place before the CONNECT goes out, so the CONNACK
  // cannot be missed; the mutex itself is not held inside the library,
  // whose own locks the looper holds while it delivers events.
  std::unique_lock connack(connackMutex_);
  // kNoAnswer is the sentinel that onConnect and the wait below test; a stale disconnect result is
  // cleared too.
  connackCode_ = kNoAnswer;
  disconnectResult_ = kNoAnswer;
  connackAwaited_ = true;
  connack.unlock();
  const int rc = sendConnect();
  connack.lock();
  // A failed send leaves the looper reconnecting by itself, unless a refusal was fatal.
  if (rc != MOSQ_ERR_SUCCESS) {
    connackAwaited_ = false;
    connack.unlock();
    logLine(LogLevel::Warn, "MQTT connect to {}:{} failed: {}", host_, port_, mosquitto_strerror(rc));
    changeConnectionState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CONNECT_FAILED);
    operationPending_ = false;
    if (!fatalRefusal_) looperMode_ = LooperThreadMode::RECONNECT;
    return ConnectResultCode::UNKNOWN_ERROR;
  }
  // The looper has to run the library loop, or no CONNACK can arrive.
  looperMode_ = LooperThreadMode::NETWORK_LOOP;
  const bool answered = connackCondition_.wait_for(connack, timing_.connackTimeout,
                                                   [this] { return connackCode_ != kNoAnswer; });
  // From here on a CONNACK is no longer awaited: one that comes late is
  // ignored instead of turning the state to connected behind our back.
  connackAwaited_ = false;
  const std::uint16_t code = connackCode_;
  // onDisconnect posts this code when the link closed before any CONNACK.
  if (answered && code == kClosedBeforeConnack) {
    connack.unlock();
    logLine(LogLevel::Warn, "MQTT connect to {}:{}: connection closed before the CONNACK", host_, port_);
    return ConnectResultCode::UNKNOWN_ERROR;
  }
  if (answered && code != MQTT_RC_SUCCESS) {
    // The refused connection is being closed; return once it is, so that a
    // caller's next connect does not overlap its end.
    connackCondition_.wait_for(connack, timing_.disconnectTimeout, [this] { return !refusalClosing_; });
    // Reset in case the wait timed out, so the next connect starts clean.
    refusalClosing_ = false;
  }
  connack.unlock();

  if (!answered) {
    logLine(LogLevel::Warn, "MQTT connect to {}:{}: no CONNACK in time", host_, port_);
    disconnect();
    changeConnectionState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CONNECT_FAILED);
    return ConnectResultCode::UNKNOWN_ERROR;
  }
  // Example: a CONNACK of MQTT_RC_BANNED returns BANNED and is logged; one of success returns
  // CONNECTED.
  const ConnectResultCode result = mapConnack(code);
  if (result != ConnectResultCode::CONNECTED) logLine(LogLevel::Warn, "MQTT connect refused: reason {:#04x}", code);
  return result;
}

// Sends DISCONNECT and waits up to disconnectTimeout for onDisconnect to confirm; UNKNOWN_ERROR
// when no confirmation comes or the closing code was not 0.
DisconnectResultCode MosquittoClient::disconnect() {
  yieldToReconnection();
  std::lock_guard api(apiMutex_);
  connackCode_ = kNoAnswer;
  disconnectResult_ = kNoAnswer;
  if (connectionState_ == ConnectionState::DISCONNECTED) {
    // Already disconnected: this also stops any reconnection the looper was running or waiting
    // for.
    looperMode_ = LooperThreadMode::IDLE;
    return DisconnectResultCode::ALREADY_DISCONNECTED;
  }
  disconnectAwaited_ = true;
  operationPending_ = true;
  // The looper has to run the library loop to deliver the disconnect event that confirms.
  looperMode_ = LooperThreadMode::NETWORK_LOOP;
  changeConnectionState(ConnectionState::DISCONNECTING, ConnectionStateChangeReason::CLIENT_SIDE_DISCONNECT);
  int rc = MOSQ_ERR_NO_CONN;
  {
    // A shared lock, only to keep the handle from being destroyed or re-initialised meanwhile.
    std::shared_lock handle(handleMutex_);
    if (mosq_ != nullptr) rc = mosquitto_disconnect(mosq_);
  }
  DisconnectResultCode result = DisconnectResultCode::UNKNOWN_ERROR;
  if (rc != MOSQ_ERR_SUCCESS) {
    // Nothing will come back from the library: go idle so that neither the
    // network loop spins on a dead handle nor a reconnection starts.
    disconnectAwaited_ = false;
    operationPending_ = false;
    looperMode_ = LooperThreadMode::IDLE;
    if (rc == MOSQ_ERR_NO_CONN) result = DisconnectResultCode::ALREADY_DISCONNECTED;
  } else {
    std::unique_lock lock(disconnectMutex_);
    disconnectCondition_.wait_for(lock, timing_.disconnectTimeout, [this] { return disconnectResult_ != kNoAnswer; });
    if (disconnectResult_ != kNoAnswer) result = DisconnectResultCode::DISCONNECTED;
  }
  // A caller's disconnect sets the reconnection back-off to its first delay.
  retryCount_ = 0;
  return result;
}

// Subscribes with QoS 1 and no options or properties; the shared handle lock lets subscribe,
// unsubscribe and publish run side by side while keeping out a re-initialisation or destroy.
bool MosquittoClient::subscribe(const std::string& topic, int& msgId) {
  if (!isConnected() || reconnectionDue_) return false;
  std::shared_lock handle(handleMutex_);
  int mid = 0;
  if (mosq_ == nullptr || mosquitto_subscribe_v5(mosq_, &mid, topic.c_str(), 1, 0, nullptr) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  msgId = mid;
  return true;
}

bool MosquittoClient::unsubscribe(const std::string& topic, int& msgId) {
  if (!isConnected() || reconnectionDue_) return false;
  std::shared_lock handle(handleMutex_);
  int mid = 0;
  if (mosq_ == nullptr || mosquitto_unsubscribe_v5(mosq_, &mid, topic.c_str(), nullptr) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  msgId = mid;
  return true;
}

// Publishes with QoS 1, carrying the optional correlation data and response topic as v5
// properties.
bool MosquittoClient::publish(const std::string& topic, const std::string& payload, int& msgId,
                              const Properties& properties, bool retain) {
  if (!isConnected() || reconnectionDue_) return false;
  const auto& correlation = properties.correlationData();
  // Checked first because the length is narrowed to 16 bits below.
  if (correlation && correlation->size() > Properties::kMaxCorrelationDataSize) {
    logLine(LogLevel::Error, "MQTT publish on '{}': correlation data of {} bytes is too long", topic,
            correlation->size());
    return false;
  }
  // Keeps the size within the int that mosquitto_publish_v5 takes.
  if (payload.size() > static_cast<std::size_t>(MQTT_MAX_PAYLOAD)) return false;
  mosquitto_property* props = nullptr;
  if (correlation) {
    mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation->data(),
                                  static_cast<std::uint16_t>(correlation->size()));
  }
  if (const auto& responseTopic = properties.responseTopic()) {
    mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, responseTopic->c_str());
  }
  int mid = 0;
  int rc = MOSQ_ERR_NO_CONN;
  {
    std::shared_lock handle(handleMutex_);
    if (mosq_ != nullptr) {
      rc = mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                                retain, props);
    }
  }
  // Freed on success and failure alike.
  mosquitto_property_free_all(&props);
  if (rc != MOSQ_ERR_SUCCESS) return false;
  msgId = mid;
  return true;
}

// Stops and joins the looper first, so no event touches the handle while it is destroyed; a second
// call finds the thread unjoinable and the handle null and does nothing.
void MosquittoClient::deinit() {
  if (looper_.joinable()) {
    running_ = false;
    looper_.join();
  }
  std::unique_lock handle(handleMutex_);
  if (mosq_ != nullptr) {
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
}

void MosquittoClient::setConnectionStateChangedCallback(ConnectionStateChangedCallback callback) { store(connectionStateChangedCallback_, std::move(callback)); }
void MosquittoClient::setSubscribeCallback(SubscribeCallback callback) { store(subscribeCallback_, std::move(callback)); }
void MosquittoClient::setUnsubscribeCallback(UnsubscribeCallback callback) { store(unsubscribeCallback_, std::move(callback)); }
void MosquittoClient::setPublishCallback(PublishCallback callback) { store(publishCallback_, std::move(callback)); }
void MosquittoClient::setIncomingMessageCallback(IncomingMessageCallback callback) { store(incomingMessageCallback_, std::move(callback)); }

// ---- library events, on the looper ----

void MosquittoClient::onConnect(int reasonCode) {
  // While a caller's connect is pending, the CONNACK answers it: the code is posted under
  // connackMutex_ and the waiter woken. Otherwise it is the result of a reconnection attempt.
  if (operationPending_) {
    std::unique_lock connack(connackMutex_);
    if (!connackAwaited_) {
      // The caller gave up waiting; its disconnect closes this connection.
      logLine(LogLevel::Debug, "MQTT CONNACK ({:#04x}) after connect gave up: ignored", reasonCode);
      return;
    }
    connackCode_ = static_cast<std::uint16_t>(reasonCode);
    // A refusal makes connect wait for the closing disconnect event before it returns.
    refusalClosing_ = reasonCode != MQTT_RC_SUCCESS;
    if (reasonCode == MQTT_RC_SUCCESS) {
      operationPending_ = false;
      changeConnectionState(ConnectionState::CONNECTED, ConnectionStateChangeReason::CONNECTION_ESTABLISHED);
    }
    connack.unlock();
    connackCondition_.notify_all();
    // Closes the refused connection; its disconnect event clears refusalClosing_ and wakes connect
    // again.
    if (reasonCode != MQTT_RC_SUCCESS) mosquitto_disconnect(mosq_);
    return;
  }

  // A reconnection got through: the back-off starts over and the change is reported as
  // RECONNECTED.
  if (reasonCode == MQTT_RC_SUCCESS) {
    retryCount_ = 0;
    changeConnectionState(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED);
    return;
  }
  // These two refusals end reconnection for good: the looper idles and fatalRefusal_ makes every
  // later state change report.
  if (reasonCode == MQTT_RC_CLIENTID_NOT_VALID || reasonCode == MQTT_RC_NOT_AUTHORIZED) {
    logLine(LogLevel::Error, "MQTT reconnection refused for good: reason {:#04x}", reasonCode);
    fatalRefusal_ = true;
    changeConnectionState(ConnectionState::DISCONNECTED, reasonCode == MQTT_RC_CLIENTID_NOT_VALID
                                                             ? ConnectionStateChangeReason::CLIENT_ID_INVALID
                                                             : ConnectionStateChangeReason::AUTHENTICATION_ERROR);
    looperMode_ = LooperThreadMode::IDLE;
    mosquitto_disconnect(mosq_);
    return;
  }
  // Any other refusal lengthens the next delay; retryCount_ indexes the delays and stops at 10.
  // Example: from 3 a ban jumps to 8 and another refusal goes to 4; from 9 either goes to 10.
  const std::uint8_t count = retryCount_;
  if (count <= 9) {
    retryCount_ = (reasonCode == MQTT_RC_BANNED && count <= 7) ? 8 : count + 1;
  }
  // Its disconnect event finds the looper in NETWORK_LOOP and switches it back to reconnecting.
  mosquitto_disconnect(mosq_);
}

// While a caller's operation is pending this ends it: a caller's disconnect is confirmed, a
// connect that never got a CONNACK fails at once, and a refused connect is released. Otherwise the
// connection was lost and the looper turns to reconnecting.
void MosquittoClient::onDisconnect(int code) {
  if (operationPending_) {
    // Not after a caller's disconnect: the next connect may already wait.
    const bool endsCallersConnect = !disconnectAwaited_;
    looperMode_ = LooperThreadMode::IDLE;
    changeConnectionState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::SUCCESSFUL_DISCONNECT);
    // Only a clean close with code 0 confirms; any other code lets disconnect time out with
    // UNKNOWN_ERROR.
    const bool confirm = disconnectAwaited_ && code == 0;
    // Clear the flags before waking anyone: a caller that returns and
    // connects again at once must not have its new operation cleared here.
    disconnectAwaited_ = false;
    operationPending_ = false;
    if (endsCallersConnect) {
      // A caller's connect whose connection ended before any CONNACK (a
      // malformed handshake packet) fails now instead of at its time-out.
      std::unique_lock connack(connackMutex_);
      if (connackAwaited_ && connackCode_ == kNoAnswer) {
        connackCode_ = kClosedBeforeConnack;
        connack.unlock();
        connackCondition_.notify_all();
      }
    }
    if (confirm) {
      {
        std::lock_guard lock(disconnectMutex_);
        disconnectResult_ = 0;
      }
      disconnectCondition_.notify_all();
    }
    if (refusalClosing_.exchange(false)) {
      // The connect whose CONNACK was a refusal waits for this point (and
      // holds the API mutex, so no other connect can hold the CONNACK
      // mutex inside the library meanwhile).
      { std::lock_guard lock(connackMutex_); }
      connackCondition_.notify_all();
    }
    return;
  }
  // Ignored when a reconnection is already under way or reconnection stopped for good, as after
  // the fatal refusal in onConnect.
  if (looperMode_ == LooperThreadMode::RECONNECT || fatalRefusal_) return;
  logLine(LogLevel::Warn, "MQTT connection lost: code {}", code);
  looperMode_ = LooperThreadMode::RECONNECT;
  // Reported when the state leaves connected; after a failed reconnection attempt it leaves
  // connecting and is not.
  changeConnectionState(ConnectionState::DISCONNECTED, lostReason(code));
}

// The callback is fetched first, so no property is parsed when no one listens.
void MosquittoClient::onMessage(const char* topic, const void* payload, int payloadLength,
                                const mosquitto_property* props) {
  const IncomingMessageCallback callback = load(incomingMessageCallback_);
  if (!callback) return;
  std::string correlationData;
  void* data = nullptr;
  std::uint16_t length = 0;
  // Each property read hands back an allocated copy, freed once it is copied into a string.
  if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) != nullptr) {
    correlationData.assign(static_cast<const char*>(data), length);
    std::free(data);
  }
  std::string responseTopic;
  char* text = nullptr;
  if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &text, false) != nullptr) {
    responseTopic = text;
    std::free(text);
  }
  // A negative length gives an empty payload, and a null topic becomes an empty string.
  const std::string body(static_cast<const char*>(payload), payloadLength > 0 ? payloadLength : 0);
  callback(topic ? topic : "", body, correlationData, responseTopic);
}

// Only the first granted entry counts: QoS 1 is granted, a not-authorised code maps to its own
// result, and anything else, a QoS 0 grant included, is unknown. An empty or absent list reports
// nothing.
void MosquittoClient::onSubscribe(int msgId, int count, const int* grantedQos) {
  if (count < 1 || grantedQos == nullptr) return;
  SubscribeResultCode code = SubscribeResultCode::UNKNOWN_ERROR;
  if (grantedQos[0] == 1) code = SubscribeResultCode::GRANTED_QOS1;
  if (grantedQos[0] == MQTT_RC_NOT_AUTHORIZED) code = SubscribeResultCode::CLAIMS_NOT_AUTHORIZED;
  invoke(subscribeCallback_, msgId, code);
}

// Unlike subscribe, an absent reason list still reports, as NO_REASON_CODE_RECEIVED.
void MosquittoClient::onUnsubscribe(int msgId, int count, const int* reasonCodes) {
  UnsubscribeResultCode code = UnsubscribeResultCode::NO_REASON_CODE_RECEIVED;
  if (count > 0 && reasonCodes != nullptr) {
    code = reasonCodes[0] == MQTT_RC_SUCCESS             ? UnsubscribeResultCode::SUCCESS
           : reasonCodes[0] == MQTT_RC_NO_SUBSCRIPTION_EXISTED ? UnsubscribeResultCode::NO_SUB_EXISTED
                                                             : UnsubscribeResultCode::UNKNOWN_ERROR;
  }
  invoke(unsubscribeCallback_, msgId, code);
}

// Unlisted reason codes report UNKNOWN_ERROR.
void MosquittoClient::onPublish(int msgId, int reasonCode) {
  PublishResultCode code = PublishResultCode::UNKNOWN_ERROR;
  switch (reasonCode) {
    case MQTT_RC_SUCCESS: code = PublishResultCode::SUCCESS; break;
    case MQTT_RC_NO_MATCHING_SUBSCRIBERS: code = PublishResultCode::NO_MATCHING_SUBS; break;
    case MQTT_RC_NOT_AUTHORIZED: code = PublishResultCode::CLAIMS_NOT_AUTHORIZED; break;
    case MQTT_RC_PAYLOAD_FORMAT_INVALID: code = PublishResultCode::INVALID_PAYLOAD; break;
    default: break;
  }
  invoke(publishCallback_, msgId, code);
}

// Answers a broker's AUTH challenge with the SipHash-2-4 128-bit code of the challenge under the
// key from the client id; an absent or empty challenge, or a failed allocation, leaves the answer
// unset.
void MosquittoClient::onAuth(const mosquitto_property* props, void** authData, std::uint16_t* authDataLength) {
  // Neither the challenge, the key nor the answer is ever logged.
  const SipHashKey key = deriveAuthKey(clientId_);
  void* challenge = nullptr;
  std::uint16_t length = 0;
  if (mosquitto_property_read_binary(props, MQTT_PROP_AUTHENTICATION_DATA, &challenge, &length, false) == nullptr ||
      length == 0) {
    std::free(challenge);
    return;
  }
  // The buffer is handed to the library through authData, with the code's length in
  // authDataLength.
  auto* answer = static_cast<std::uint8_t*>(std::malloc(16));
  if (answer != nullptr) {
    const SipHash128 code = sipHash24_128(key, static_cast<const std::uint8_t*>(challenge), length);
    std::memcpy(answer, code.data(), code.size());
    *authData = answer;
    *authDataLength = static_cast<std::uint16_t>(code.size());
  }
  std::free(challenge);
}

// ---- the looper ----

void MosquittoClient::loop() {
  // Marks this thread so onLooper can tell when the looper itself calls in.
  tLooperOf = this;
  while (running_) {
    // Each pass re-reads the mode, which callers and event handlers switch from other threads and
    // from inside the library loop.
    switch (looperMode_.load()) {
      case LooperThreadMode::NETWORK_LOOP: {
        if (!enterNetworkLoop()) {
          sleepFor(kLockRetry);  // a caller's connect goes first
          break;
        }
        int rc = MOSQ_ERR_NO_CONN;
        {
          std::shared_lock handle(handleMutex_);
          if (mosq_ != nullptr) {
            handle.unlock();  // only this thread replaces the handle's insides
            // One pass of the library loop, waiting for traffic up to the library's default since
            // the timeout is negative; the event thunks run inside it.
            rc = mosquitto_loop(mosq_, -1, 1);
          }
        }
        leaveNetworkLoop();
        if (rc != MOSQ_ERR_SUCCESS) {
          // A failed pass with no operation pending and no fatal refusal means the connection
          // dropped without a disconnect event, so reconnection starts; otherwise a missing
          // connection only pauses.
          if (!operationPending_ && !fatalRefusal_ && looperMode_ == LooperThreadMode::NETWORK_LOOP) {
            looperMode_ = LooperThreadMode::RECONNECT;
          } else if (rc == MOSQ_ERR_NO_CONN) {
            sleepIdle();  // no connection to serve: do not spin
          }
        }
        break;
      }
      case LooperThreadMode::RECONNECT:
        // One back-off and one attempt per pass, so a caller's mode change is seen between
        // attempts.
        reconnectOnce();
        break;
      case LooperThreadMode::IDLE:
        sleepIdle();
        break;
    }
  }
}

void MosquittoClient::sleepIdle() { sleepFor(kIdleSleep); }

// Makes one attempt: wait the back-off for retryCount_, take apiMutex_ without blocking,
// re-initialise the handle and send CONNECT; the CONNACK then arrives in onConnect's reconnection
// branch.
void MosquittoClient::reconnectOnce() {
  changeConnectionState(ConnectionState::CONNECTING, ConnectionStateChangeReason::RECONNECTING);
  // False when stopping or when a caller switched the mode during the wait.
  if (!waitDelayForReconnect()) return;

  // A caller's connect or disconnect in progress owns the handle; try again
  // once it is done rather than reconnect underneath it.
  // (A caller's connect waits for a CONNACK that only this thread can
  // deliver, so block on nothing: it switches the mode when it got through.)
  // New callers step back meanwhile, so the lock comes free.
  reconnectionDue_ = true;
  // Clears reconnectionDue_ and wakes yielding callers on every return below.
  struct AttemptEnd {
    MosquittoClient& client;
    ~AttemptEnd() { client.endReconnectionAttempt(); }
  } attemptEnd{*this};
  std::unique_lock api(apiMutex_, std::defer_lock);
  while (!api.try_lock()) {
    // Gives up when the client stops or a caller switched the mode while the lock was busy.
    if (!running_ || looperMode_ != LooperThreadMode::RECONNECT) return;
    sleepFor(kLockRetry);
  }
  // Checked again, since the mode may have changed while the lock was being taken.
  if (!running_ || looperMode_ != LooperThreadMode::RECONNECT) return;
  if (!reinitMosquitto()) {
    // A failed re-initialisation pauses and tries again on the next pass, still in RECONNECT.
    sleepIdle();
    return;
  }
  if (sendConnect() == MOSQ_ERR_SUCCESS) {
    // Sent: the looper runs the library loop to receive the CONNACK.
    looperMode_ = LooperThreadMode::NETWORK_LOOP;
  } else if (retryCount_ <= 9) {
    // A failed send also lengthens the next delay, up to index 10.
    ++retryCount_;
  }
}

// Clears the flag under reconnectionMutex_, so a caller between its check and its wait in
// yieldToReconnection cannot miss the wake-up.
void MosquittoClient::endReconnectionAttempt() {
  {
    std::lock_guard lock(reconnectionMutex_);
    reconnectionDue_ = false;
  }
  reconnectionDone_.notify_all();
}

void MosquittoClient::yieldToReconnection() {
  // Fast path without the mutex when no attempt is due.
  if (!reconnectionDue_) return;
  // Bounded: a caller is never held longer than one CONNACK wait.
  std::unique_lock lock(reconnectionMutex_);
  reconnectionDone_.wait_for(lock, timing_.connackTimeout, [this] { return !reconnectionDue_; });
}

// Waits the delay for the current retry count in steps of at most delayStep; false as soon as the
// client stops or the mode leaves RECONNECT, so a caller's disconnect cuts the wait short.
bool MosquittoClient::waitDelayForReconnect() {
  // Counts above 10 share the last delay, so reconnectDelays is indexed from 0 to 10.
  const std::uint8_t count = retryCount_ < 10 ? retryCount_.load() : 10;
  const std::chrono::milliseconds delay = timing_.reconnectDelays[count];
  // An optional hook that is told each delay before it is waited.
  if (timing_.onReconnectWait) timing_.onReconnectWait(delay);
  if (delay.count() == 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + delay;
  for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
    // The extra millisecond makes the last step end past the deadline. Example: 250 ms in 100 ms
    // steps sleeps 100, 100, then about 51.
    sleepFor(std::min(timing_.delayStep, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                             std::chrono::milliseconds(1)));
    if (!running_ || looperMode_ != LooperThreadMode::RECONNECT) return false;
  }
  return true;
}

}  // namespace fennic::clsdk::mqtt
