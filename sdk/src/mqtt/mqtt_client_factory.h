// Makes the MQTT client of a connection.
#pragma once

#include <memory>

#include "sdk/src/mqtt/imqtt_client.h"

namespace fennic::clsdk::mqtt {

class MqttClientFactory {
 public:
  // A new client whose network thread already runs, idle until connect.
  static std::shared_ptr<IMqttClient> create();
};

}  // namespace fennic::clsdk::mqtt
