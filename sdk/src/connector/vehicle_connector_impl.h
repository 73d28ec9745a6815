// The connection object behind VehicleConnector: forwards the program's calls
// to its MQTT client, keeps the message ids of operations in flight so each
// acknowledgement is reported with its topic, and maps the client's result
// codes and state changes to the public statuses.
//
// Its methods live in four sources, by data path:
//   vehicle_connector_impl.cpp                construction, init, connect and disconnect,
//                                             the log switch, the status mappers, state
//                                             changes and the reports to the callbacks
//   vehicle_connector_impl_subscriptions.cpp  registerTopic, unRegisterTopic and their
//                                             acknowledgements
//   vehicle_connector_impl_publication.cpp    publish, request, envelopes, their checks
//                                             and acknowledgements
//   vehicle_connector_impl_received.cpp       onIncomingMessageCallback
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "clsdk/vehicle_connector.h"
#include "sdk/src/config/sdk_config.h"
#include "sdk/src/connector/request_map_value.h"
#include "sdk/src/connector/topic.h"
#include "sdk/src/mqtt/imqtt_client.h"

namespace fennic::clsdk {

class VehicleConnectorImpl final : public VehicleConnector {
 public:
  VehicleConnectorImpl(std::shared_ptr<mqtt::IMqttClient> client, std::string serviceId, config::SDKConfig config);
  ~VehicleConnectorImpl() override;
  VehicleConnectorImpl(const VehicleConnectorImpl&) = delete;
  VehicleConnectorImpl& operator=(const VehicleConnectorImpl&) = delete;

  bool init(PayloadCallback payloadCallback, AckCallback ackCallback,
            ConnectionStatusCallback connectionStatusCallback) override;
  ConnectionStatus connect() override;
  bool registerTopic(const std::string& topic) override;
  bool unRegisterTopic(const std::string& topic) override;
  int publish(const std::string& topic, const std::string& payload, const std::string& typeUrl,
              const std::string& correlationData, const Options& options) override;
  int request(const std::string& topic, const std::string& payload, const std::string& typeUrl,
              const std::string& correlationData, const Options& options) override;
  bool disConnect() override;
  void logConfigure(bool enable) override;

  bool registerTopicInternal(const std::string& topic, bool request);
  // rpcEnvelope, then rpcPublishEnvelope.
  int rpcPublish(const std::string& topic, const std::string& typeUrl, const std::string& payload,
                 const mqtt::Properties& properties, const Options& options);
  bool serializePublishMessage(std::string& output, const std::string& payload, const std::string& topic,
                               const std::string& typeUrl, const Options& options) const;
  bool serializeEnvelope(std::string& output, const std::string& payload, const std::string& typeUrl,
                         const Options& options) const;

  ConnectionStatus getConnackStatus(const mqtt::ConnectResultCode& code) const;
  AckStatus getSubackStatus(const mqtt::SubscribeResultCode& code) const;
  AckStatus getUnsubackStatus(const mqtt::UnsubscribeResultCode& code) const;
  AckStatus getPubackStatus(const mqtt::PublishResultCode& code) const;

  void onConnectionStateChange(mqtt::ConnectionState state, mqtt::ConnectionStateChangeReason reason) const;
  void onSubscribeCallback(int msgId, mqtt::SubscribeResultCode code);
  void onUnsubscribeCallback(int msgId, mqtt::UnsubscribeResultCode code);
  void onPublishCallback(int msgId, mqtt::PublishResultCode code);
  void onIncomingMessageCallback(const std::string& topic, const std::string& payload,
                                 const std::string& correlationData, const std::string& responseTopic) const;

  const std::string& responseTopicPrefix() const { return responseTopicPrefix_; }

  // True, with a log line, when the calling thread is inside one of this
  // connection's callbacks: deleting it there would join the running thread.
  bool refusesDeletionHere() const;
  // The connection whose callback the calling thread is running, if any.
  static const VehicleConnector* callbackOwner();

 private:
  // Which half of a request an acknowledgement belongs to.
  enum class RequestHalf { Subscription, Publication };

  bool logging() const { return logSwitch_.load(std::memory_order_relaxed); }
  // False, with a log line, for a topic holding a zero byte: the MQTT library
  // would cut it there and the operation would reach another topic.
  bool topicHasNoZeroByte(const std::string& topic) const;
  // A topic filter that may be handed to the MQTT client: no zero byte, and
  // not empty (the client would send it, and the broker drops a connection
  // that sends an empty filter). False with the reason logged.
  bool filterAcceptable(const std::string& filter) const;
  // Checks shared by publish and request; false refuses with the reason logged.
  bool topicAcceptable(const std::string& topic, const std::string& correlationData) const;
  // Both topics of a request are topics to publish on: the request's own and
  // its response topic, which the answer is published on. False with the
  // reason logged.
  bool requestTopicsAcceptable(const std::string& topic, const std::string& responseTopic) const;
  // The halves of rpcPublish: the envelope (nothing, with the reason logged,
  // when it cannot be made), and handing it to the MQTT client.
  std::optional<std::string> rpcEnvelope(const std::string& topic, const std::string& typeUrl,
                                         const std::string& payload, const Options& options) const;
  int rpcPublishEnvelope(const std::string& topic, const std::string& envelope, const mqtt::Properties& properties,
                         bool retain);
  void onRequestAck(const std::string& requestTopic, RequestHalf half, AckStatus status,
                    const std::string& reportTopic, int msgId);
  void reportAck(const std::string& topic, AckStatus status, int msgId) const;
  void reportStatus(ConnectionStatus status) const;
  void reportPayload(const std::string& topic, PayloadStatus status, const std::string& payload,
                     const Metadata& metadata) const;

  std::shared_ptr<mqtt::IMqttClient> client_;
  std::string serviceId_;
  std::string responseTopicPrefix_;
  config::SDKConfig config_;
  std::atomic<bool> logSwitch_;  // the configuration's enableLogging, changed by logConfigure
  PayloadCallback payloadCallback_;
  AckCallback ackCallback_;
  ConnectionStatusCallback connectionStatusCallback_;
  std::atomic<bool> initialised_{false};
  std::mutex subscriptionLock_;
  std::map<int, Topic> subscriptions_;
  std::mutex unsubscriptionLock_;
  std::map<int, std::string> unsubscriptions_;
  std::mutex publicationLock_;
  std::map<int, Topic> publications_;
  std::mutex requestLock_;
  std::map<std::string, RequestMapValue, std::less<>> requests_;
};

}  // namespace fennic::clsdk
