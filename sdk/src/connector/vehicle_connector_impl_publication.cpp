// VehicleConnectorImpl: the outgoing data path, envelopes, publications,
// requests and their acknowledgements.
#include <vector>

#include "sdk/src/connector/connector_log.h"
#include "sdk/src/connector/topic_rules.h"
#include "sdk/src/connector/vehicle_connector_impl.h"
#include "sdk/src/message/envelope.h"
#include "sdk/src/message/protoless.h"

namespace fennic::clsdk {

using logging::LogLevel;
using message::KeyValue;

namespace {

// One pair per option, kinds in a fixed order, keys in the order added.
template <typename Keys, typename Get>
void appendPairs(std::vector<KeyValue>& pairs, const Keys& keys, Get get) {
  // Fetches each key's value with the kind's own getter and builds the KeyValue in place from key
  // and value.
  for (const std::string& key : keys) pairs.emplace_back(key, get(key));
}

void appendOptionPairs(const Options& options, std::vector<KeyValue>& pairs) {
  // Reserves one slot per key across all seven kinds before any pair is appended.
  pairs.reserve(options.getBoolOptionKeys().size() + options.getBytesOptionKeys().size() +
                options.getStringOptionKeys().size() + options.getUInt32OptionKeys().size() +
                options.getUInt64OptionKeys().size() + options.getSInt32OptionKeys().size() +
                options.getSInt64OptionKeys().size());
  // The kinds go in a fixed order (bool, bytes, string, unsigned 32 and 64, signed 32 and 64), so
  // the same options always give the same sequence of pairs.
  appendPairs(pairs, options.getBoolOptionKeys(), [&](const std::string& k) { return options.getBoolOption(k); });
  appendPairs(pairs, options.getBytesOptionKeys(), [&](const std::string& k) { return options.getBytesOption(k); });
  appendPairs(pairs, options.getStringOptionKeys(), [&](const std::string& k) { return options.getStringOption(k); });
  appendPairs(pairs, options.getUInt32OptionKeys(), [&](const std::string& k) { return options.getUInt32Option(k); });
  appendPairs(pairs, options.getUInt64OptionKeys(), [&](const std::string& k) { return options.getUInt64Option(k); });
  appendPairs(pairs, options.getSInt32OptionKeys(), [&](const std::string& k) { return options.getSInt32Option(k); });
  appendPairs(pairs, options.getSInt64OptionKeys(), [&](const std::string& k) { return options.getSInt64Option(k); });
}

bool retainFor(const std::string& topic, const Options& options) {
  // The retain flag is kept only on "vcsystem/" topics and is dropped elsewhere without a log; for
  // example, "jux/a" with retain set is published unretained.
  return isRetainable(topic) && options.getRetainFlag();
}

}  // namespace

bool VehicleConnectorImpl::topicAcceptable(const std::string& topic, const std::string& correlationData) const {
  if (!topicHasNoZeroByte(topic)) return false;
  // Empty correlation data passes this test and is later left out of the properties altogether.
  if (correlationData.size() > mqtt::Properties::kMaxCorrelationDataSize) {
    // It travels with a 16-bit length; cutting it would corrupt it.
    logIf(logging(), LogLevel::Error, "Correlation data too long for ", topic, ": ", correlationData.size(),
          " bytes");
    return false;
  }
  return true;
}

int VehicleConnectorImpl::publish(const std::string& topic, const std::string& payload, const std::string& typeUrl,
                                  const std::string& correlationData, const Options& options) {
  const bool retain = retainFor(topic, options);
  // Every refusal returns -1, so the program can tell the reasons apart only from the log.
  if (!client_->isConnected()) {
    logIf(logging(), LogLevel::Debug, "The client is currently not connected");
    return -1;
  }
  logIf(logging(), LogLevel::Debug, "In PUBLISH topic ", topic, ":");
  if (needsTypeUrl(topic) && typeUrl.empty()) {
    logIf(logging(), LogLevel::Debug, "Invalid typeURL for ", topic);
    return -1;
  }
  if (!topicAcceptable(topic, correlationData)) return -1;
  std::string envelope;
  // Fails for a topic outside the known prefixes while topicCheck is on, or when encoding fails.
  if (!serializePublishMessage(envelope, payload, topic, typeUrl, options)) {
    logIf(logging(), LogLevel::Debug, "PUBLISH called with result: message serialization failed");
    return -1;
  }
  mqtt::Properties::PropertiesBuilder builder;
  if (!correlationData.empty()) builder.setCorrelationData(correlationData);
  const mqtt::Properties properties = builder.build();

  // Held over both the hand-off and the recording, so a PUBACK handled on the client's thread,
  // which takes the same lock, cannot look for msgId before it is stored.
  std::lock_guard lock(publicationLock_);
  int msgId = -1;
  if (!client_->publish(topic, envelope, msgId, properties, retain)) {
    // A refused PUBLISH never gets a PUBACK: report it as refused even when
    // the library assigned an id before refusing.
    logIf(logging(), LogLevel::Debug, "Failed to publish to ", topic);
    return -1;
  }
  logIf(logging(), LogLevel::Debug, "Published to topic ", topic, " with msgId=", msgId);
  // Recorded as a plain publication, so its PUBACK goes straight to the ack callback; an entry
  // already under this id is overwritten.
  publications_[msgId] = Topic{topic, false};
  return msgId;
}

bool VehicleConnectorImpl::serializePublishMessage(std::string& output, const std::string& payload,
                                                   const std::string& topic, const std::string& typeUrl,
                                                   const Options& options) const {
  std::optional<std::string> envelopeType = envelopeTypeUrl(topic, typeUrl);
  if (envelopeType) {
    logIf(logging(), LogLevel::Info, "TypeURL ", *envelopeType, " for ", topic);
  } else if (config_.topicCheck) {
    logIf(logging(), LogLevel::Error, "Invalid topic: ", topic);
    return false;
  } else {
    logIf(logging(), LogLevel::Info, "Topic prefix check disabled for ", topic);
    envelopeType = "someip://";
  }
  return serializeEnvelope(output, payload, *envelopeType, options);
}

bool VehicleConnectorImpl::serializeEnvelope(std::string& output, const std::string& payload,
                                             const std::string& typeUrl, const Options& options) const {
  message::Envelope envelope;
  envelope.anyMessage = message::AnyMessage(typeUrl, payload);
  appendOptionPairs(options, envelope.keyValues);
  std::vector<uint8_t> bytes;  // the encoder reserves the exact size
  const bool encoded = protoless::ProtoLess::encode(envelope, bytes);
  // The output is filled even when encoding failed, so callers go by the returned flag.
  output.assign(bytes.begin(), bytes.end());
  return encoded;
}

bool VehicleConnectorImpl::requestTopicsAcceptable(const std::string& topic, const std::string& responseTopic) const {
  // Checks the request topic first, stops at the first fault and names which topic failed. The
  // response topic is longer by the prefix, so a request topic just under 65535 bytes can pass
  // while its response topic fails.
  for (const auto& [which, name] : {std::pair{"request topic", &topic}, std::pair{"response topic", &responseTopic}}) {
    if (const auto fault = topicNameFault(*name)) {
      logIf(logging(), LogLevel::Error, "Invalid ", which, " (", *fault, "): ", *name);
      return false;
    }
  }
  return true;
}

int VehicleConnectorImpl::request(const std::string& topic, const std::string& payload, const std::string& typeUrl,
                                  const std::string& correlationData, const Options& options) {
  if (!client_->isConnected()) {
    logIf(logging(), LogLevel::Error, "The client is currently not connected");
    return -1;
  }
  if (needsTypeUrl(topic) && typeUrl.empty()) {
    logIf(logging(), LogLevel::Debug, "Invalid typeURL for ", topic);
    return -1;
  }
  if (!topicAcceptable(topic, correlationData)) return -1;
  // Example: service "svc01" and topic "jux/a" give "response/svc01/jux/a"; a wildcard in the
  // topic is caught by the check below for both names.
  const std::string responseTopic = responseTopicPrefix_ + topic;
  if (!requestTopicsAcceptable(topic, responseTopic)) return -1;
  logIf(logging(), LogLevel::Debug, "Request subscribe for ", responseTopic);
  mqtt::Properties::PropertiesBuilder builder;
  builder.setResponseTopic(responseTopic);
  if (!correlationData.empty()) builder.setCorrelationData(correlationData);
  const mqtt::Properties properties = builder.build();

  // Held from the subscription to the recording, so that neither
  // acknowledgement can look for the request before it is recorded.
  std::lock_guard lock(requestLock_);
  // The envelope is made before the response topic is subscribed, so that a
  // topic outside the prefixes leaves no subscription behind; without that
  // subscription no answer could arrive, so the request is not published.
  const std::optional<std::string> envelope = rpcEnvelope(topic, typeUrl, payload, options);
  // Short-circuits: without an envelope nothing is subscribed. registerTopicInternal is handed the
  // request topic with the request flag set.
  const bool subscribed = envelope && registerTopicInternal(topic, true);
  // The request is published only once the subscription was handed to the client; otherwise msgId
  // stays -1.
  const int msgId = subscribed ? rpcPublishEnvelope(topic, *envelope, properties, retainFor(topic, options)) : -1;
  // Only a positive id counts as success; the -1 of any refusal does not.
  if (msgId > 0) {
    logIf(logging(), LogLevel::Debug, "Success on request for ", topic);
    requests_.try_emplace(topic);  // a request waiting on the topic already shares its entry
  } else {
    logIf(logging(), LogLevel::Error, "Failure on request for ", topic, ": sub_result=",
          subscribed ? "true" : "false", ", messageId=", msgId);
  }
  return msgId;
}

// Makes the same envelope and publish hand-off as request, but subscribes nothing and adds no
// entry to requests_. Its publication is still marked as part of a request, so its PUBACK goes to
// onRequestAck.
int VehicleConnectorImpl::rpcPublish(const std::string& topic, const std::string& typeUrl,
                                     const std::string& payload, const mqtt::Properties& properties,
                                     const Options& options) {
  const std::optional<std::string> envelope = rpcEnvelope(topic, typeUrl, payload, options);
  if (!envelope) return -1;
  return rpcPublishEnvelope(topic, *envelope, properties, retainFor(topic, options));
}

std::optional<std::string> VehicleConnectorImpl::rpcEnvelope(const std::string& topic, const std::string& typeUrl,
                                                             const std::string& payload,
                                                             const Options& options) const {
  logIf(logging(), LogLevel::Debug, "In RPC PUBLISH topic ", topic, ":");
  std::string envelope;
  // Applies the same checks as a plain publish: the prefix rules, topicCheck and encoding.
  if (!serializePublishMessage(envelope, payload, topic, typeUrl, options)) {
    logIf(logging(), LogLevel::Error, "RPC PUBLISH called with result: protobuf serialization failed");
    return std::nullopt;
  }
  logIf(logging(), LogLevel::Debug, "Serialized RPC publish message");
  return envelope;
}

int VehicleConnectorImpl::rpcPublishEnvelope(const std::string& topic, const std::string& envelope,
                                             const mqtt::Properties& properties, bool retain) {
  // Uses the same lock as publish, held across hand-off and recording for the same reason; unlike
  // publish, a refusal here is not logged.
  std::lock_guard lock(publicationLock_);
  int msgId = -1;
  if (!client_->publish(topic, envelope, msgId, properties, retain)) return -1;
  logIf(logging(), LogLevel::Debug, "RPC published to topic ", topic, " with msgId=", msgId);
  // Marked as a request, so onPublishCallback routes its PUBACK to onRequestAck instead of the ack
  // callback.
  publications_[msgId] = Topic{topic, true};
  return msgId;
}

void VehicleConnectorImpl::onPublishCallback(int msgId, mqtt::PublishResultCode code) {
  logIf(logging(), LogLevel::Debug, "[PUBACK] msgId=", msgId, ", rc=", code);
  Topic topic;
  AckStatus status;
  {
    std::lock_guard lock(publicationLock_);
    auto it = publications_.find(msgId);
    // An id that was never recorded, such as one from a refused publish, or one already
    // acknowledged is ignored.
    if (it == publications_.end()) return;
    status = getPubackStatus(code);
    topic = it->second;
    logIf(logging(), LogLevel::Debug, "[PUBACK] msgId=", msgId, ", topic=", topic.topic);
    publications_.erase(it);
  }
  // The lock is released before reporting, so the program's callback may call publish again; with
  // publicationLock_ still held by this thread, a std::mutex would deadlock.
  if (topic.request) {
    onRequestAck(topic.topic, RequestHalf::Publication, status, topic.topic, msgId);
  } else {
    reportAck(topic.topic, status, msgId);
  }
}

void VehicleConnectorImpl::onRequestAck(const std::string& requestTopic, RequestHalf half, AckStatus status,
                                        const std::string& reportTopic, int msgId) {
  {
    std::lock_guard lock(requestLock_);
    auto it = requests_.find(requestTopic);
    // No entry means the request already ended or was never recorded, and nothing is reported.
    if (it == requests_.end()) return;
    RequestMapValue& value = it->second;
    // A request ends once both halves are in: an Ok half waits for the other unless the other
    // already came, and any failure ends it at once.
    const bool otherHalfDone =
        half == RequestHalf::Subscription ? value.publicationAcknowledged : value.subscriptionAcknowledged;
    // Example: a SUBACK Ok arrives first and is recorded; the later PUBACK Ok finds the other half
    // done, erases the entry and reports Ok with the publication's id. If the SUBACK fails
    // instead, that failure is reported at once and the entry erased, so the later PUBACK finds
    // nothing and is dropped.
    if (!otherHalfDone && status == AckStatus::Ok) {
      if (half == RequestHalf::Subscription) {
        value.subscriptionAcknowledged = true;
        value.subscriptionStatus = AckStatus::Ok;
      } else {
        value.publicationAcknowledged = true;
        value.publicationStatus = AckStatus::Ok;
      }
      return;
    }
    requests_.erase(it);
  }
  // Reported outside requestLock_, so the callback may start another request. The status reported
  // is this half's, with the topic and id of the acknowledgement that ended the request.
  reportAck(reportTopic, status, msgId);
}

}  // namespace fennic::clsdk
