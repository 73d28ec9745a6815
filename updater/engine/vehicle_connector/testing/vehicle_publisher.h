// For the engine's tests: a second SDK instance that publishes the vehicle
// topics on the test broker as the vehicle's services would, and the
// payloads of those topics.
#pragma once

#include <string>
#include <string_view>

namespace fennic::clsdk {
class VehicleConnector;
}

namespace updater::vehicle_testing {

// The engine's SDK configuration for a broker on 127.0.0.1.
std::string sdkConfig(int port);

class VehiclePublisher {
 public:
  explicit VehiclePublisher(int port);
  ~VehiclePublisher();
  VehiclePublisher(const VehiclePublisher&) = delete;
  VehiclePublisher& operator=(const VehiclePublisher&) = delete;

  void publish(std::string_view topic, const std::string& payload);
  bool connected = false;

 private:
  fennic::clsdk::VehicleConnector* m_instance = nullptr;
};

// A message whose first field is the text (the VIN topic).
std::string stringMessage(const std::string& text);
// The update server's connection information with the URL.
std::string urlMessage(const std::string& url);
std::string flashAlert(const std::string& module);

}  // namespace updater::vehicle_testing
