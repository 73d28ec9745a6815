// VehicleConnectorImpl: the incoming data path, every received PUBLISH is
// decoded and handed to the payload callback with its metadata.
#include "sdk/src/connector/connector_log.h"
#include "sdk/src/connector/topic_rules.h"
#include "sdk/src/connector/vehicle_connector_impl.h"
#include "sdk/src/message/envelope.h"
#include "sdk/src/message/protoless.h"
#include "sdk/src/message/version_message.h"

namespace fennic::clsdk {

using logging::LogLevel;
using protoless::ProtoLess;

namespace {

// Views the string's bytes as the unsigned buffer the decoder takes; the pointer stays usable only
// while the string lives unchanged.
const uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Scans every pair for the trace-parent key and returns its string value, or an empty string when
// no pair has the key.
std::string traceParentOf(const message::Envelope& envelope) {
  std::string traceParent;
  for (const message::KeyValue& pair : envelope.keyValues) {
    if (pair.key == kTraceParentKey) traceParent = pair.stringValue;  // the last one counts
  }
  return traceParent;
}

}  // namespace

// Two paths share this callback. The version topic is decoded as a Version and reported as dotted
// text, e.g. 2, 1, 7 gives "2.1.7". Every other topic is decoded as an Envelope. Each path ends in
// exactly one reportPayload call, Ok or ReceivedInvalidPayload.
void VehicleConnectorImpl::onIncomingMessageCallback(const std::string& topic, const std::string& payload,
                                                     const std::string& correlationData,
                                                     const std::string& responseTopic) const {
  if (topic == kVersionTopic) {
    logIf(logging(), LogLevel::Debug, "[ONMESSAGE] Received payload on topic ", topic);
    message::Version version;
    const Metadata metadata({}, correlationData, responseTopic, {});
    if (!ProtoLess::decode(bytesOf(payload), payload.size(), version)) {
      logIf(logging(), LogLevel::Error, "Invalid version format for vcsystem/version");
      reportPayload(topic, PayloadStatus::ReceivedInvalidPayload, {}, metadata);
      return;
    }
    const std::string text = std::to_string(version.majorNumber) + "." + std::to_string(version.minorNumber) + "." +
                             std::to_string(version.patchNumber);
    logIf(logging(), LogLevel::Debug, "Version: ", text);
    reportPayload(topic, PayloadStatus::Ok, text, metadata);
    return;
  }

  // Example: with prefix "resp/" the topic "resp/car/lock" is delivered as "car/lock"; a topic
  // without the prefix is delivered unchanged.
  std::string delivered = topic;
  if (delivered.starts_with(responseTopicPrefix_)) {
    // A response arrives under the topic of its request.
    logIf(logging(), LogLevel::Debug, "_responseTopic_prefix: ", responseTopicPrefix_);
    delivered.erase(0, responseTopicPrefix_.size());
  }
  message::Envelope envelope;
  if (!ProtoLess::decode(bytesOf(payload), payload.size(), envelope)) {
    logIf(logging(), LogLevel::Error, "[ONMESSAGE] Received invalid envelope message");
    // Neither a type URL nor a trace parent could be read, so the metadata carries only
    // correlation data and response topic.
    reportPayload(delivered, PayloadStatus::ReceivedInvalidPayload, {}, Metadata({}, correlationData, responseTopic, {}));
    return;
  }
  std::string traceParent = traceParentOf(envelope);
  std::optional<std::string> typeUrl = strippedTypeUrl(envelope.anyMessage.typeUrl);
  // An empty optional means the envelope's type URL was rejected; the trace parent already read
  // still goes out with the invalid report.
  if (!typeUrl) {
    logIf(logging(), LogLevel::Error, "[ONMESSAGE] Received invalid typeURL");
    reportPayload(delivered, PayloadStatus::ReceivedInvalidPayload, {},
                  Metadata({}, correlationData, responseTopic, std::move(traceParent)));
    return;
  }
  // Only the any message's value bytes are handed over, not the envelope; the stripped type URL
  // travels in the metadata.
  reportPayload(delivered, PayloadStatus::Ok, envelope.anyMessage.value,
                Metadata(std::move(*typeUrl), correlationData, responseTopic, std::move(traceParent)));
}

}  // namespace fennic::clsdk
