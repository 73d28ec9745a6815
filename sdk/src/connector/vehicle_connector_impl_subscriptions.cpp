// VehicleConnectorImpl: subscriptions, unsubscriptions and their
// acknowledgements.
#include "sdk/src/connector/connector_log.h"
#include "sdk/src/connector/vehicle_connector_impl.h"

namespace fennic::clsdk {

using logging::LogLevel;

// Plain subscription: the filter is used as given, and its SUBACK is reported through reportAck.
bool VehicleConnectorImpl::registerTopic(const std::string& topic) { return registerTopicInternal(topic, false); }

// With request set, the filter subscribed is the response prefix plus topic, and its SUBACK goes
// to onRequestAck. Returns false when not connected, when the filter is rejected or when subscribe
// fails; no entry is recorded in those cases.
bool VehicleConnectorImpl::registerTopicInternal(const std::string& topic, bool request) {
  if (!client_->isConnected()) {
    logIf(logging(), LogLevel::Error, "The client is currently not connected");
    return false;
  }
  const std::string subscribed = request ? responseTopicPrefix_ + topic : topic;
  if (!filterAcceptable(subscribed)) return false;
  std::unique_lock lock(subscriptionLock_);
  int msgId = -1;
  if (client_->subscribe(subscribed, msgId)) {
    // Recorded under the lock that the SUBACK handler takes, so the SUBACK
    // always finds the entry.
    subscriptions_[msgId] = Topic{subscribed, request};
    // The lock is released before logging, so the SUBACK handler waits only for the map write.
    lock.unlock();
    logIf(logging(), LogLevel::Debug, "Sub-topic emplaced: topic=", subscribed, ", msgId=", msgId);
    return true;
  }
  lock.unlock();
  logIf(logging(), LogLevel::Info, "Failed to subscribe to ", subscribed);
  return false;
}

// The entry is copied and erased under the lock, so each msgId is acknowledged at most once; a
// repeated or unknown SUBACK only logs a warning. Reports run after the lock is released.
void VehicleConnectorImpl::onSubscribeCallback(int msgId, mqtt::SubscribeResultCode code) {
  Topic topic;
  {
    std::lock_guard lock(subscriptionLock_);
    auto it = subscriptions_.find(msgId);
    if (it == subscriptions_.end()) {
      logIf(logging(), LogLevel::Warn, "[SUBACK] msgId=", msgId, ": Not found");
      return;
    }
    topic = it->second;
    logIf(logging(), LogLevel::Debug, "[SUBACK] msgId=", msgId, ", topic=", topic.topic);
    subscriptions_.erase(it);
  }
  if (topic.request) {
    // Strips the prefix that registerTopicInternal added, e.g. prefix "r/" and "r/x" give "x".
    const std::string requestTopic = topic.topic.substr(responseTopicPrefix_.size());
    onRequestAck(requestTopic, RequestHalf::Subscription, getSubackStatus(code), topic.topic, -1);
    return;
  }
  // For plain subscriptions an UNKNOWN_ERROR code is only logged, never reported; request
  // subscriptions above report every code.
  if (code != mqtt::SubscribeResultCode::UNKNOWN_ERROR) {
    logIf(logging(), LogLevel::Debug, "[SUBACK] msgId=", msgId, " ReasonCode=", code);
    reportAck(topic.topic, getSubackStatus(code), -1);
  } else {
    logIf(logging(), LogLevel::Warn, "[SUBACK] msgId=", msgId, ": ", code);
  }
}

// Unlike registerTopicInternal, there is no connection check. An entry is recorded only when
// unsubscribe succeeds, keyed by the msgId it returned.
bool VehicleConnectorImpl::unRegisterTopic(const std::string& topic) {
  if (!filterAcceptable(topic)) return false;
  std::unique_lock lock(unsubscriptionLock_);
  int msgId = -1;
  if (client_->unsubscribe(topic, msgId)) {
    unsubscriptions_[msgId] = topic;
    lock.unlock();
    logIf(logging(), LogLevel::Debug, "Unsubscribed from ", topic);
    return true;
  }
  lock.unlock();
  logIf(logging(), LogLevel::Error, "Failure during un-subscription from ", topic);
  return false;
}

void VehicleConnectorImpl::onUnsubscribeCallback(int msgId, mqtt::UnsubscribeResultCode code) {
  std::string topic;
  {
    std::lock_guard lock(unsubscriptionLock_);
    auto it = unsubscriptions_.find(msgId);
    if (it == unsubscriptions_.end()) {
      logIf(logging(), LogLevel::Debug, "[UNSUBACK] msgId=", msgId, ": Not found");
      return;
    }
    topic = it->second;
    logIf(logging(), LogLevel::Debug, "[UNSUBACK] msgId=", msgId, ", topic=", topic, ", status=", code);
    unsubscriptions_.erase(it);
  }
  // The pending entry is already erased, so an UNSUBACK without a reason code produces no report
  // at all.
  if (code == mqtt::UnsubscribeResultCode::NO_REASON_CODE_RECEIVED) {
    logIf(logging(), LogLevel::Debug, "[UNSUBACK] msgId=", msgId, ": No reason code");
    return;
  }
  reportAck(topic, getUnsubackStatus(code), -1);
}

}  // namespace fennic::clsdk
