// The vehicle connector client as the other parts of startkeeper see it.
#pragma once

#include <string>

#include <clsdk/metadata.h>
#include <clsdk/options.h>
#include <clsdk/status.h>

#include "startkeeper/shared/client_subject.h"
#include "startkeeper/vc_client/mqtt_topic_handler.h"

namespace kx_corVane {

// Observers attach through ClientSubject. In the broker test, a successful connect has already
// told them VcConnected by the time connect returns.
class ICorvaneVCClient : public ClientSubject {
 public:
  ~ICorvaneVCClient() override = default;
  virtual bool connect() = 0;
  // The handler pointer is not owned. It must outlive the client, because the SDK's network thread
  // calls it.
  virtual void registerTopicHandler(const std::string& topic, IVCMqttTopicHandler* handler) = 0;
  virtual void unregister(const std::string& topic) = 0;
  virtual bool disconnect() = 0;
  // The SDK's message id, or -1 when it refuses.
  virtual int publish(const std::string& topic, const std::string& payload, const std::string& typeUrl,
                      const std::string& correlationData, const fennic::clsdk::Options& options) = 0;
  // Returns the same way publish does, including -1 when the client has no SDK instance.
  virtual int request(const std::string& topic, const std::string& payload, const std::string& typeUrl,
                      const std::string& correlationData, const fennic::clsdk::Options& options) = 0;
  // In CorvaneVCClient this publishes only once host, port and VIN are all known; a port of -1 or
  // an empty VIN means nothing is sent.
  virtual void checkAndPublishVCSInfo() = 0;
  // These three are the SDK's callbacks and run on its network thread, not on the caller's.
  virtual void onPayloadReceived(const std::string& topic, fennic::clsdk::PayloadStatus status,
                                 const std::string& payload, const fennic::clsdk::Metadata& metadata) = 0;
  virtual void onAckReceived(const std::string& topic, fennic::clsdk::AckStatus status, int msgId) = 0;
  virtual void onConnectionStatusChanged(fennic::clsdk::ConnectionStatus status) = 0;
  virtual void setFullPrivacyModeActive(bool active) = 0;
  virtual bool isFullPrivacyModeActive() = 0;
};

}  // namespace kx_corVane
