#include "mqtt/mqtt_client_factory.h"

#include "mqtt/mosquitto_client.h"

namespace fennic::clsdk::mqtt {

std::shared_ptr<IMqttClient> MqttClientFactory::create() { return std::make_shared<MosquittoClient>(); }

}  // namespace fennic::clsdk::mqtt
