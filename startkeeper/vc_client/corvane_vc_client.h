// startkeeper's side of the vehicle connector SDK: one SDK instance, the
// topic handlers, and the retained VCS connection information.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include <clsdk/vehicle_connector.h>

#include "startkeeper/shared/no_copy_move.h"
#include "startkeeper/shared/start_keep_config.h"
#include "startkeeper/vc_client/i_corvane_vc_client.h"
#include "startkeeper/vc_client/vc_client_callbacks.h"

namespace kx_corVane {

class CorvaneVCClient : public ICorvaneVCClientCallbacks, public NoCopyMove, public ICorvaneVCClient {
 public:
  // The service id of startkeeper's SDK instance.
  static constexpr const char* kServiceId = "%corvane_startkpr";

  // `sdk` may be empty (the factory refused the instance): every operation
  // then fails cleanly.
  explicit CorvaneVCClient(std::shared_ptr<fennic::clsdk::VehicleConnector> sdk);
  ~CorvaneVCClient() override;

  // Binds the callbacks, copies the topics and initialises the SDK instance.
  void init(const startKeepConfig& config);
  // Fills the configuration map from the configuration text.
  void parseVcConfig(const std::string& vcConfig);
  const std::map<std::string, std::string>& vcConfigMap() const { return configMap_; }

  bool connect() override;
  void registerTopicHandler(const std::string& topic, IVCMqttTopicHandler* handler) override;
  void unregister(const std::string& topic) override;
  bool disconnect() override;
  int publish(const std::string& topic, const std::string& payload, const std::string& typeUrl,
              const std::string& correlationData, const fennic::clsdk::Options& options) override;
  int request(const std::string& topic, const std::string& payload, const std::string& typeUrl,
              const std::string& correlationData, const fennic::clsdk::Options& options) override;
  void checkAndPublishVCSInfo() override;
  void onPayloadReceived(const std::string& topic, fennic::clsdk::PayloadStatus status, const std::string& payload,
                         const fennic::clsdk::Metadata& metadata) override;
  void onAckReceived(const std::string& topic, fennic::clsdk::AckStatus status, int msgId) override;
  void onConnectionStatusChanged(fennic::clsdk::ConnectionStatus status) override;
  void setFullPrivacyModeActive(bool active) override;
  bool isFullPrivacyModeActive() override;

 private:
  std::string configValue(const std::string& key) const;
  // Subscribes every handled topic in topic order; `reportFailure` logs a
  // refused subscription instead of the topic.
  void subscribeAll(bool reportFailure);

  fennic::clsdk::PayloadCallback payloadCallback_;
  fennic::clsdk::AckCallback ackCallback_;
  fennic::clsdk::ConnectionStatusCallback connectionStatusCallback_;

  mutable std::shared_mutex handlersM_;
  std::map<std::string, IVCMqttTopicHandler*> handlers_;  // guarded by handlersM_

  std::atomic<bool> connected_{false};
  std::shared_ptr<fennic::clsdk::VehicleConnector> sdk_;
  // Set by init before the SDK's thread runs, read-only afterwards.
  std::string vcsTopic_;
  std::string vinTopic_;
  std::string privacyTopic_;
  startKeepConfig config_;
  std::map<std::string, std::string> configMap_;
  std::atomic<bool> fullPrivacyModeActive_{false};
};

// Creates the SDK instance under kServiceId and the client over it, parses
// vcConfig and initialises the client.
std::shared_ptr<CorvaneVCClient> makeCorvaneVCClient(const startKeepConfig& config);

}  // namespace kx_corVane
