// The SDK's MQTT v5 client as a connection sees it.
//
// One client serves one connection. Every callback runs on the client's own
// network thread; a slot never set (or set to an empty function) drops its
// event.
#pragma once

#include <functional>
#include <string>

#include "sdk/src/mqtt/mqtt_types.h"
#include "sdk/src/mqtt/properties.h"

namespace fennic::clsdk::mqtt {

using ConnectionStateChangedCallback = std::function<void(ConnectionState, ConnectionStateChangeReason)>;
using SubscribeCallback = std::function<void(int msgId, SubscribeResultCode)>;
using UnsubscribeCallback = std::function<void(int msgId, UnsubscribeResultCode)>;
using PublishCallback = std::function<void(int msgId, PublishResultCode)>;
using IncomingMessageCallback =
    std::function<void(const std::string& topic, const std::string& payload, const std::string& correlationData,
                       const std::string& responseTopic)>;

class IMqttClient {
 public:
  virtual ~IMqttClient() = default;

  // Stores the identity and broker address and creates the library client.
  // Called once, before any other operation. False when the library cannot
  // create its client (for example a client id that is not valid UTF-8).
  virtual bool init(const std::string& clientId, const std::string& host, int port, bool authEnabled) = 0;

  // Connects and waits (bounded) for the broker's answer.
  virtual ConnectResultCode connect() = 0;

  // Subscribe, unsubscribe and publish work only while connected; true when
  // the request was queued, with the assigned message id in msgId. The result
  // arrives later on the matching callback.
  virtual bool subscribe(const std::string& topic, int& msgId) = 0;
  virtual bool unsubscribe(const std::string& topic, int& msgId) = 0;
  virtual bool publish(const std::string& topic, const std::string& payload, int& msgId,
                       const Properties& properties, bool retain) = 0;

  // Disconnects and waits (bounded) for the library to confirm.
  virtual DisconnectResultCode disconnect() = 0;

  // Stops the network thread and releases the library client. Idempotent.
  virtual void deinit() = 0;

  virtual void setConnectionStateChangedCallback(ConnectionStateChangedCallback callback) = 0;
  virtual void setSubscribeCallback(SubscribeCallback callback) = 0;
  virtual void setUnsubscribeCallback(UnsubscribeCallback callback) = 0;
  virtual void setPublishCallback(PublishCallback callback) = 0;
  virtual void setIncomingMessageCallback(IncomingMessageCallback callback) = 0;

  // The connection's log switch: while false the client writes no log line.
  virtual void setLogging(bool enabled) = 0;

  virtual bool isConnected() const = 0;
  virtual bool isDisconnected() const = 0;
  // True while the client reconnects by itself after a lost connection.
  virtual bool isReconnecting() const = 0;

 protected:
  IMqttClient() = default;
  IMqttClient(const IMqttClient&) = delete;
  IMqttClient& operator=(const IMqttClient&) = delete;
};

}  // namespace fennic::clsdk::mqtt
