// IMqttClient over the changed libmosquitto, driven by a network thread of
// its own (the looper) in one of three modes: idle, network loop, reconnect.
//
// connect and disconnect wait (bounded) for the broker's answer. After a
// lost connection the looper reconnects by itself, waiting before each
// attempt the delay that the current retry count gives; a refusal for good
// (client id not valid, not authorised) ends the reconnection for the rest of
// the client's life.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "sdk/src/logging/sdk_log.h"
#include "sdk/src/mqtt/imqtt_client.h"

struct mosquitto;
struct mqtt5__property;

namespace fennic::clsdk::mqtt {

enum class LooperThreadMode : std::int32_t { IDLE = 0, NETWORK_LOOP = 1, RECONNECT = 2 };

class MosquittoClient final : public IMqttClient {
 public:
  // The waits of the client. The defaults are the product's; tests shorten them.
  struct Timing {
    // Before a reconnection attempt, by retry count.
    std::array<std::chrono::milliseconds, 11> reconnectDelays{
        std::chrono::seconds(0),  std::chrono::seconds(1),  std::chrono::seconds(1),  std::chrono::seconds(2),
        std::chrono::seconds(2),  std::chrono::seconds(5),  std::chrono::seconds(10), std::chrono::seconds(20),
        std::chrono::seconds(30), std::chrono::seconds(40), std::chrono::seconds(60)};
    std::chrono::milliseconds connackTimeout{std::chrono::seconds(3)};
    std::chrono::milliseconds disconnectTimeout{std::chrono::seconds(3)};
    // A reconnection wait looks at the stop and mode flags this often.
    std::chrono::milliseconds delayStep{std::chrono::seconds(1)};
    // Told the delay of every reconnection wait before it starts.
    std::function<void(std::chrono::milliseconds)> onReconnectWait;
  };

  MosquittoClient();
  explicit MosquittoClient(Timing timing);
  ~MosquittoClient() override;
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  bool init(const std::string& clientId, const std::string& host, int port, bool authEnabled) override;
  ConnectResultCode connect() override;
  bool subscribe(const std::string& topic, int& msgId) override;
  bool unsubscribe(const std::string& topic, int& msgId) override;
  bool publish(const std::string& topic, const std::string& payload, int& msgId, const Properties& properties,
               bool retain) override;
  DisconnectResultCode disconnect() override;
  void deinit() override;

  void setConnectionStateChangedCallback(ConnectionStateChangedCallback callback) override;
  void setSubscribeCallback(SubscribeCallback callback) override;
  void setUnsubscribeCallback(UnsubscribeCallback callback) override;
  void setPublishCallback(PublishCallback callback) override;
  void setIncomingMessageCallback(IncomingMessageCallback callback) override;

  void setLogging(bool enabled) override { logging_.store(enabled, std::memory_order_relaxed); }

  bool isConnected() const override { return connectionState_ == ConnectionState::CONNECTED; }
  bool isDisconnected() const override { return connectionState_ == ConnectionState::DISCONNECTED; }
  bool isReconnecting() const override { return looperMode_ == LooperThreadMode::RECONNECT; }

  // Library events; public only for the plain functions that libmosquitto calls.
  void onConnect(int reasonCode);
  void onDisconnect(int code);
  void onMessage(const char* topic, const void* payload, int payloadLength, const mqtt5__property* props);
  void onSubscribe(int msgId, int count, const int* grantedQos);
  void onUnsubscribe(int msgId, int count, const int* reasonCodes);
  void onPublish(int msgId, int reasonCode);
  void onAuth(const mqtt5__property* props, void** authData, std::uint16_t* authDataLength);

 private:
  // A line of this client, written only while the connection's log switch is on.
  template <typename... Args>
  void logLine(logging::LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
    if (logging_.load(std::memory_order_relaxed)) logging::log(level, format, std::forward<Args>(args)...);
  }

  static constexpr std::uint16_t kNoAnswer = 0x8000;
  // In place of a CONNACK: the connection closed before one came (for
  // example on a malformed packet of the handshake).
  static constexpr std::uint16_t kClosedBeforeConnack = 0x8001;

  bool reinitMosquitto();
  // Callers step back while a due reconnection waits for the API mutex (at
  // most the CONNACK wait), so that busy callers cannot keep it away.
  void yieldToReconnection();
  void endReconnectionAttempt();
  void changeConnectionState(ConnectionState state, ConnectionStateChangeReason reason);
  void loop();
  void reconnectOnce();
  bool waitDelayForReconnect();
  void sleepIdle();
  // Sends CONNECT on the handle, with the authentication method when enabled;
  // the library's result.
  int sendConnect();
  // The library's connect resets what its network loop works on, so the two
  // never overlap: the looper runs the loop only between these two calls,
  // and a caller's connect waits for it to leave.
  bool enterNetworkLoop();
  void leaveNetworkLoop();
  bool onLooper() const;

  template <typename Callback>
  void store(Callback& slot, Callback callback);
  template <typename Callback>
  Callback load(const Callback& slot);
  template <typename Callback, typename... Args>
  void invoke(const Callback& slot, Args&&... args);

  std::string clientId_;
  bool authEnabled_ = false;
  std::string host_;
  int port_ = 0;
  const Timing timing_;

  std::recursive_mutex apiMutex_;
  std::mutex connackMutex_;
  std::condition_variable connackCondition_;
  std::atomic<std::uint16_t> connackCode_{kNoAnswer};
  bool connackAwaited_ = false;  // under connackMutex_
  // A refused CONNACK of a caller's connect: set until its connection closed.
  std::atomic<bool> refusalClosing_{false};
  std::mutex disconnectMutex_;
  std::condition_variable disconnectCondition_;
  std::atomic<std::uint16_t> disconnectResult_{kNoAnswer};
  std::atomic<bool> disconnectAwaited_{false};

  // The looper replaces the handle's insides before each reconnection
  // attempt and a connect resets them: both hold the lock exclusively.
  // Callers that only queue packets hold it shared.
  mutable std::shared_mutex handleMutex_;
  ::mosquitto* mosq_ = nullptr;

  std::atomic<ConnectionState> connectionState_{ConnectionState::DISCONNECTED};
  std::atomic<bool> operationPending_{false};
  std::atomic<std::uint8_t> retryCount_{0};

  std::mutex loopMutex_;
  std::condition_variable loopLeft_;
  bool inNetworkLoop_ = false;     // guarded by loopMutex_
  bool callerConnecting_ = false;  // guarded by loopMutex_

  // Set while the looper's reconnection attempt wants or holds the handle.
  std::atomic<bool> reconnectionDue_{false};
  std::mutex reconnectionMutex_;
  std::condition_variable reconnectionDone_;

  std::atomic<bool> running_{true};
  std::atomic<bool> logging_{true};
  std::atomic<bool> fatalRefusal_{false};
  std::atomic<LooperThreadMode> looperMode_{LooperThreadMode::IDLE};

  std::mutex callbackMutex_;
  ConnectionStateChangedCallback connectionStateChangedCallback_;
  SubscribeCallback subscribeCallback_;
  UnsubscribeCallback unsubscribeCallback_;
  PublishCallback publishCallback_;
  IncomingMessageCallback incomingMessageCallback_;

  std::thread looper_;  // last: starts once everything above exists
};

}  // namespace fennic::clsdk::mqtt
