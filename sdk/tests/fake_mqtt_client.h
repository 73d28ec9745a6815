// An MQTT client that records what the connection hands it and lets a test
// deliver the broker's answers on the test's own thread.
#pragma once

#include <string>
#include <vector>

#include "sdk/src/mqtt/imqtt_client.h"

namespace fennic::clsdk::testing {

class FakeMqttClient final : public mqtt::IMqttClient {
 public:
  // One recorded request; subscriptions and unsubscriptions leave payload and properties empty and
  // retain false.
  struct Sent {
    std::string topic;
    std::string payload;
    int msgId;
    mqtt::Properties properties;
    bool retain;
  };

  bool init(const std::string& id, const std::string& h, int p, bool auth) override {
    clientId = id;
    host = h;
    port = p;
    authEnabled = auth;
    ++initCalls;
    return initResult;
  }
  // Only counts and returns connectResult; it never sets connected, which the test flips itself.
  mqtt::ConnectResultCode connect() override {
    ++connectCalls;
    return connectResult;
  }
  bool subscribe(const std::string& topic, int& msgId) override {
    // Refuses while the test has not set connected, or when acceptSubscribe is false; a refusal
    // consumes no message id.
    if (!connected || !acceptSubscribe) return false;
    // One counter serves subscribe, unsubscribe and publish, so ids rise across all three: a
    // subscribe then a publish get 1 and 2.
    msgId = nextMsgId++;
    subscribed.push_back({topic, {}, msgId, {}, false});
    return true;
  }
  bool unsubscribe(const std::string& topic, int& msgId) override {
    if (!connected) return false;
    msgId = nextMsgId++;
    unsubscribed.push_back({topic, {}, msgId, {}, false});
    return true;
  }
  bool publish(const std::string& topic, const std::string& payload, int& msgId, const mqtt::Properties& properties,
               bool retain) override {
    if (!connected) return false;
    msgId = nextMsgId++;  // assigned even when refused below, as the library may do
    // With nextMsgId at 3, a refused publish leaves msgId 3 and the next accepted request gets 4.
    if (!acceptPublish) return false;
    published.push_back({topic, payload, msgId, properties, retain});
    return true;
  }
  // Leaves connected unchanged; only the preset result comes back.
  mqtt::DisconnectResultCode disconnect() override { return disconnectResult; }
  void deinit() override { ++deinitCalls; }
  void setConnectionStateChangedCallback(mqtt::ConnectionStateChangedCallback cb) override { onState = std::move(cb); }
  void setSubscribeCallback(mqtt::SubscribeCallback cb) override { onSuback = std::move(cb); }
  void setUnsubscribeCallback(mqtt::UnsubscribeCallback cb) override { onUnsuback = std::move(cb); }
  void setPublishCallback(mqtt::PublishCallback cb) override { onPuback = std::move(cb); }
  void setIncomingMessageCallback(mqtt::IncomingMessageCallback cb) override { onMessage = std::move(cb); }
  void setLogging(bool enabled) override { logging = enabled; }
  bool isConnected() const override { return connected; }
  // Always the negation of connected, while isReconnecting reads its own flag.
  bool isDisconnected() const override { return !connected; }
  bool isReconnecting() const override { return reconnecting; }

  std::string clientId, host;
  int port = 0;
  bool authEnabled = false;
  int initCalls = 0, connectCalls = 0, deinitCalls = 0;
  bool initResult = true;
  bool connected = false;
  bool reconnecting = false;
  bool logging = true;
  bool acceptSubscribe = true;
  bool acceptPublish = true;
  mqtt::ConnectResultCode connectResult = mqtt::ConnectResultCode::CONNECTED;
  mqtt::DisconnectResultCode disconnectResult = mqtt::DisconnectResultCode::DISCONNECTED;
  int nextMsgId = 1;
  std::vector<Sent> subscribed, unsubscribed, published;

  // Empty until the code under test registers a handler, so a test that calls one needs it set
  // first.
  mqtt::ConnectionStateChangedCallback onState;
  mqtt::SubscribeCallback onSuback;
  mqtt::UnsubscribeCallback onUnsuback;
  mqtt::PublishCallback onPuback;
  mqtt::IncomingMessageCallback onMessage;
};

}  // namespace fennic::clsdk::testing
