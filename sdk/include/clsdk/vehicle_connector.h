// One connection to the vehicle connector under a service id. Instances come
// from SDKFactory and go back to it; callbacks run on the connection's network
// thread and must not delete their own connection or call the factory.
#pragma once

#include <functional>
#include <string>

#include "clsdk/export.h"
#include "clsdk/metadata.h"
#include "clsdk/options.h"
#include "clsdk/status.h"

namespace fennic::clsdk {

using PayloadCallback =
    std::function<void(const std::string& topic, PayloadStatus status, const std::string& payload,
                       const Metadata& metadata)>;
using AckCallback = std::function<void(const std::string& topic, AckStatus status, int msgId)>;
using ConnectionStatusCallback = std::function<void(ConnectionStatus status)>;

class CLSDK_EXPORT VehicleConnector {
 public:
  // True when the MQTT client was initialised now; a second call is refused.
  virtual bool init(PayloadCallback payloadCallback, AckCallback ackCallback,
                    ConnectionStatusCallback connectionStatusCallback) = 0;
  virtual ConnectionStatus connect() = 0;
  // True when the SUBSCRIBE left (never for an empty topic); the outcome
  // follows on the ack callback with msgId -1. After
  // ConnectionStatus::Reconnected topics must be registered again.
  virtual bool registerTopic(const std::string& topic) = 0;
  virtual bool unRegisterTopic(const std::string& topic) = 0;
  // The message id of the PUBLISH, or -1 when refused. The topic's
  // beginning decides the envelope's type URL: "someip/", "quzo/",
  // "corvane/", "doip/" ignore typeUrl; "jux/" requires one; "vcsystem/" and
  // "app-services/" use it when given. Other topics are refused while
  // topicCheck is on. Only "vcsystem/" topics are retained.
  virtual int publish(const std::string& topic, const std::string& payload, const std::string& typeUrl,
                      const std::string& correlationData, const Options& options) = 0;
  // A publication with a response topic private to this connection; one
  // acknowledgement reports both its subscription and its publication.
  // Refused (-1) with nothing sent when either topic is no topic to publish
  // on (empty, a wildcard, longer than 65,535 bytes); not published when the
  // subscription is refused.
  virtual int request(const std::string& topic, const std::string& payload, const std::string& typeUrl,
                      const std::string& correlationData, const Options& options) = 0;
  virtual bool disConnect() = 0;
  virtual void logConfigure(bool enable) = 0;

  static const std::string& getVersion();

 protected:
  friend class SDKFactory;
  virtual ~VehicleConnector() = default;
};

}  // namespace fennic::clsdk
