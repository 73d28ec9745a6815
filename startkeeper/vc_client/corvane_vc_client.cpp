#include "startkeeper/vc_client/corvane_vc_client.h"

#include <mutex>

#include <clsdk/sdk_factory.h>

#include "common/url/without_credentials.h"
#include "jux_vehicle.pb.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/shared/manager_event.h"
#include "startkeeper/shared/sk_log.h"
#include "startkeeper/shared/vcs_info.h"
#include "startkeeper/vc_client/corvane_vc_client_exception.h"
#include "startkeeper/vc_client/privacy_topic_handler.h"

namespace kx_corVane {

namespace {

using fennic::clsdk::ConnectionStatus;
using fennic::clsdk::PayloadStatus;

const char* connectionStatusLine(int status) {
  switch (status) {
    case 0: return "CLSDK Connection Status : General error in broker (busy or down). Code : %d";
    case 1: return "CLSDK Connection Status : Connection was successful. Code : %d";
    case 2: return "CLSDK Connection Status : Authentication is not successful. Code : %d";
    case 3: return "CLSDK Connection Status : IotApp is banned for 30 sec for connect call. Code : %d";
    case 4: return "CLSDK Connection Status : Client Id is not valid. Not included in claims list. Code : %d";
    case 5:
      return "CLSDK Connection Status : Service is disconnected due to update of Claims at the VC broker. Code : %d";
    case 6:
      return "CLSDK Connection Status : Service is reconnected by SDK but needs to resubscribe to topics. Code : %d";
    case 7:
      return "CLSDK Connection Status : Service is disconnected due to an unexpected disconnect from the broker. "
             "Code : %d";
    default: return nullptr;
  }
}

}  // namespace

CorvaneVCClient::CorvaneVCClient(std::shared_ptr<fennic::clsdk::VehicleConnector> sdk) : sdk_(std::move(sdk)) {}

CorvaneVCClient::~CorvaneVCClient() {
  detachAll();
  // The last owner's release stops the SDK's network thread, so no callback
  // reaches this client afterwards.
  sdk_.reset();
}

void CorvaneVCClient::init(const startKeepConfig& config) {
  payloadCallback_ = [this](const std::string& topic, PayloadStatus status, const std::string& payload,
                            const fennic::clsdk::Metadata& metadata) {
    onPayloadReceived(topic, status, payload, metadata);
  };
  ackCallback_ = [this](const std::string& topic, fennic::clsdk::AckStatus status, int msgId) {
    onAckReceived(topic, status, msgId);
  };
  connectionStatusCallback_ = [this](ConnectionStatus status) {
    if (HealthState::instance().get() == 1) {
      onConnectionStatusChanged(status);
    } else {
      SK_LOG(info, "In kOff, cannot process onConnectionStatusChanged");
    }
  };
  vinTopic_ = config.vinTopic;
  vcsTopic_ = config.vcsTopic;
  privacyTopic_ = config.privacyTopic;
  config_ = config;
  try {
    if (!sdk_) {
      throw CorvaneVCClientException("the SDK refused an instance for service id " + std::string(kServiceId));
    }
  } catch (const CorvaneVCClientException& e) {
    SK_LOG(error, "Unable to initialize CLSDK: %s", e.what());
    return;
  }
  const bool initialised = sdk_->init(payloadCallback_, ackCallback_, connectionStatusCallback_);
  SK_LOG(info, "Initialized Vehicle Connector Version : %s , Status of Initalialization of CLSDK : %d",
         fennic::clsdk::VehicleConnector::getVersion().c_str(), initialised ? 1 : 0);
  notify(VcClientInitialised);
}

void CorvaneVCClient::parseVcConfig(const std::string& vcConfig) {
  std::string text;
  for (char c : vcConfig) {
    if (c != ' ' && c != '"' && c != '{' && c != '}') text.push_back(c);
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    const std::size_t colon = piece.find(':');
    if (colon == std::string::npos) {
      configMap_[piece] = "";
    } else {
      configMap_[piece.substr(0, colon)] = piece.substr(colon + 1);
    }
    start = end + 1;
  }
}

std::string CorvaneVCClient::configValue(const std::string& key) const {
  auto it = configMap_.find(key);
  return it == configMap_.end() ? std::string() : it->second;
}

bool CorvaneVCClient::connect() {
  SK_LOG(info, "Connecting to the MQTT broker");
  const ConnectionStatus status = sdk_ ? sdk_->connect() : ConnectionStatus::Error;
  SK_LOG(info, "Print Connection Status=%d", static_cast<int>(status));
  connected_ = status == ConnectionStatus::Ok;
  const std::string host = configValue("hostname");
  const std::string port = configValue("port");
  if (connected_) {
    SK_LOG(info, "StKp is connected to the Vehicle Connector on IP %s, on port %s", host.c_str(), port.c_str());
    notify(VcConnected);
    subscribeAll(true);
  } else {
    SK_LOG(info, "StKp connection attempt to the Vehicle Connector on IP %s, on port %s not succeeded", host.c_str(),
           port.c_str());
  }
  return connected_;
}

void CorvaneVCClient::subscribeAll(bool reportFailure) {
  std::shared_lock lock(handlersM_);
  for (const auto& [topic, handler] : handlers_) {
    const bool registered = sdk_->registerTopic(topic);
    if (registered || !reportFailure) {
      SK_LOG(info, "Registered topic: %s", topic.c_str());
    } else {
      SK_LOG(info, "Unable to Register topic");
    }
  }
}

void CorvaneVCClient::registerTopicHandler(const std::string& topic, IVCMqttTopicHandler* handler) {
  std::unique_lock lock(handlersM_);
  handlers_[topic] = handler;
  SK_LOG(info, "Registered Topic handler : %s : ", topic.c_str());
}

void CorvaneVCClient::unregister(const std::string& topic) {
  std::unique_lock lock(handlersM_);
  handlers_.erase(topic);
  if (sdk_) sdk_->unRegisterTopic(topic);
}

bool CorvaneVCClient::disconnect() {
  if (!connected_) return true;
  SK_LOG(info, "Disconnecting from MQTT broker");
  connected_ = false;
  {
    std::unique_lock lock(handlersM_);
    for (const auto& entry : handlers_) sdk_->unRegisterTopic(entry.first);
  }
  // Not under the lock: the SDK's disconnection waits for its network thread,
  // which may be waiting for the lock in a callback.
  return sdk_->disConnect();
}

int CorvaneVCClient::publish(const std::string& topic, const std::string& payload, const std::string& typeUrl,
                             const std::string& correlationData, const fennic::clsdk::Options& options) {
  return sdk_ ? sdk_->publish(topic, payload, typeUrl, correlationData, options) : -1;
}

int CorvaneVCClient::request(const std::string& topic, const std::string& payload, const std::string& typeUrl,
                             const std::string& correlationData, const fennic::clsdk::Options& options) {
  return sdk_ ? sdk_->request(topic, payload, typeUrl, correlationData, options) : -1;
}

void CorvaneVCClient::checkAndPublishVCSInfo() {
  const VcsInfo::Values values = getVcsInfo().get();
  if (values.host.empty() || values.vin.empty() || values.port < 0) return;
  jux::v0_0_2::VcsConnectionInfo info;
  info.set_address(values.host);
  info.set_port(values.port);
  info.set_vehicleuuid(values.vin);
  const std::string payload = info.SerializeAsString();
  fennic::clsdk::Options options;
  options.addUInt32Option("timeout", 2000);
  options.addBoolOption("some_random_flag", true);
  options.setRetainFlag(true);
  SK_LOG(info, "VCS_INFO address %s : %d and vehicleuuid %s has been sent!",
         edge_url::without_credentials(info.address()).c_str(), info.port(), info.vehicleuuid().c_str());
  publish(vcsTopic_, payload, "typeUrl", "myCorrData", options);
}

void CorvaneVCClient::onPayloadReceived(const std::string& topic, PayloadStatus status, const std::string& payload,
                                        const fennic::clsdk::Metadata& metadata) {
  if (status != PayloadStatus::Ok) return;
  SK_LOG(info, "Received Message on topic : %s \n \t Status Code : %d \n \t Payload : %s ", topic.c_str(), 1,
         payload.c_str());
  SK_LOG(info, "Received Message correlationData {}: %s \n \t typeUrl{}: %s", metadata.correlationData.c_str(),
         metadata.typeUrl.c_str());
  std::shared_lock lock(handlersM_);
  auto it = handlers_.find(topic);
  if (it == handlers_.end()) {
    SK_LOG(info, "There is no handler registred for topic %s", topic.c_str());
    return;
  }
  if (topic == vinTopic_) {
    if (it->second->handleMqttTopic(topic, payload)) checkAndPublishVCSInfo();
  } else if (topic == privacyTopic_) {
    if (it->second->handleMqttTopic(topic, payload)) {
      if (auto* privacy = dynamic_cast<PrivacyTopicHandler*>(it->second)) {
        setFullPrivacyModeActive(privacy->isFullPrivacyModeActive());
      }
    }
  } else {
    SK_LOG(info, "No Handler Found!");
  }
}

void CorvaneVCClient::onAckReceived(const std::string& topic, fennic::clsdk::AckStatus status, int msgId) {
  SK_LOG(info, "OnAck: topic=%s, msgId=%d, status=%d", topic.c_str(), msgId, static_cast<int>(status));
}

void CorvaneVCClient::onConnectionStatusChanged(ConnectionStatus status) {
  const int code = static_cast<int>(status);
  const char* line = connectionStatusLine(code);
  if (line == nullptr) {
    SK_LOG(info, "CLSDK Connection Status : UNKNOWN ");
    return;
  }
  SK_LOG(info, line, code);
  if (status == ConnectionStatus::Reconnected && sdk_) subscribeAll(false);
}

void CorvaneVCClient::setFullPrivacyModeActive(bool active) { fullPrivacyModeActive_ = active; }

bool CorvaneVCClient::isFullPrivacyModeActive() { return fullPrivacyModeActive_; }

std::shared_ptr<CorvaneVCClient> makeCorvaneVCClient(const startKeepConfig& config) {
  auto client = std::make_shared<CorvaneVCClient>(
      fennic::clsdk::SDKFactory::createInstance(CorvaneVCClient::kServiceId, config.vcConfig));
  client->parseVcConfig(config.vcConfig);
  client->init(config);
  return client;
}

}  // namespace kx_corVane
