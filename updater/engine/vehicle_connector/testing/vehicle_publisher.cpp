/*
 * Test helpers for the engine's vehicle topics. They build the SDK configuration text and message
 * payloads, and provide a publisher that owns a raw SDK instance for its whole life. The
 * constructor creates, initialises and connects the instance, publish sends on it, and the
 * destructor disconnects and deletes it.
 */
#include "updater/engine/vehicle_connector/testing/vehicle_publisher.h"

#include "clsdk/options.h"
#include "clsdk/sdk_factory.h"
#include "clsdk/vehicle_connector.h"

namespace updater::vehicle_testing {

using namespace std::string_literals;

std::string sdkConfig(int port) { return R"({"hostname": "127.0.0.1", "port": )" + std::to_string(port) + "}"; }

VehiclePublisher::VehiclePublisher(int port) {
  // Unlike sdkConfig, this configuration also sets topicCheck to false.
  m_instance = fennic::clsdk::SDKFactory::createInstanceRaw(
      "vehicle_sim", R"({"hostname": "127.0.0.1", "topicCheck": false, "port": )" + std::to_string(port) + "}");
  // Every payload, acknowledgement and status callback is a no-op, because the publisher only
  // sends.
  m_instance->init([](const std::string&, fennic::clsdk::PayloadStatus, const std::string&,
                      const fennic::clsdk::Metadata&) {},
                   [](const std::string&, fennic::clsdk::AckStatus, int) {},
                   [](fennic::clsdk::ConnectionStatus) {});
  // connected is set only here, so tests read it to see whether this one connect succeeded.
  connected = m_instance->connect() == fennic::clsdk::ConnectionStatus::Ok;
}

VehiclePublisher::~VehiclePublisher() {
  // Disconnects first, then frees the instance through the factory that created it.
  m_instance->disConnect();
  fennic::clsdk::SDKFactory::deleteInstance(m_instance);
}

void VehiclePublisher::publish(std::string_view topic, const std::string& payload) {
  fennic::clsdk::Options options;
  // The vehicle's topics carry the message's type.
  const std::string typeUrl = topic.starts_with("jux/") ? "jux.v0_0_2.Message" : "";
  m_instance->publish(std::string(topic), payload, typeUrl, "", options);
}

std::string stringMessage(const std::string& text) {
  // One fixed byte, one byte holding text.size(), then the text: "abc" gives five bytes.
  return std::string("\x0a", 1) + static_cast<char>(text.size()) + text;
}

std::string urlMessage(const std::string& url) { return "\x08\x01\x12"s + static_cast<char>(url.size()) + url; }

std::string flashAlert(const std::string& module) {
  return stringMessage(R"({"flashAlert": {"containerName": ")" + module + R"(", "processName": "p"}})");
}

}  // namespace updater::vehicle_testing
