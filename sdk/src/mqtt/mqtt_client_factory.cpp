/*
 * Builds the client behind IMqttClient; each call gives a new MosquittoClient.
 */
#include "sdk/src/mqtt/mqtt_client_factory.h"

#include "sdk/src/mqtt/mosquitto_client.h"

namespace fennic::clsdk::mqtt {

std::shared_ptr<IMqttClient> MqttClientFactory::create() { return std::make_shared<MosquittoClient>(); }

}  // namespace fennic::clsdk::mqtt
