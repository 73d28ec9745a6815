// A simulated vehicle: publishes vehicle data through libcarlink from
// commands on stdin, one a line:
//   vin <text>                        the VIN
//   privacy <full> <dormant> <flight>  the privacy modes, each 0 or 1
//   quit
// Usage: sim_vehicle_data <broker port> [host]
// The SDK retains only "vcsystem/" topics: send a VIN once its subscriber is
// there.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include <clsdk/sdk_factory.h>
#include <clsdk/vehicle_connector.h>

#include "jux_vehicle.pb.h"

namespace {

constexpr const char* kServiceId = "%sim_vehicle_data";
constexpr const char* kVinTopic = "jux/v1/vehicle/staticdata/vin";
constexpr const char* kPrivacyTopic = "jux/v1/vehicle/connectivity/privacy/modes";

bool send(fennic::clsdk::VehicleConnector& sdk, const char* topic, const std::string& payload,
          const std::string& typeUrl) {
  fennic::clsdk::Options options;
  const int id = sdk.publish(topic, payload, typeUrl, "", options);
  std::printf("%s: %s\n", topic, id == -1 ? "refused" : "published");
  std::fflush(stdout);
  return id != -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <broker port> [host]\n", argv[0]);
    return 2;
  }
  const std::string host = argc > 2 ? argv[2] : "127.0.0.1";
  const std::string config = R"({"hostname":")" + host + R"(","port":")" + argv[1] +
                             R"(","enableLogging":"true","topicCheck":"false","AuthDisabled":"false"})";
  auto sdk = fennic::clsdk::SDKFactory::createInstance(kServiceId, config);
  if (!sdk || !sdk->init([](const std::string&, fennic::clsdk::PayloadStatus, const std::string&,
                            const fennic::clsdk::Metadata&) {},
                         [](const std::string&, fennic::clsdk::AckStatus, int) {},
                         [](fennic::clsdk::ConnectionStatus) {})) {
    std::fprintf(stderr, "sim_vehicle_data: cannot set up the SDK instance\n");
    return 1;
  }
  if (sdk->connect() != fennic::clsdk::ConnectionStatus::Ok) {
    std::fprintf(stderr, "sim_vehicle_data: cannot connect to %s:%s\n", host.c_str(), argv[1]);
    return 1;
  }
  std::printf("sim_vehicle_data: connected to %s:%s\n", host.c_str(), argv[1]);
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "quit") break;
    if (command == "vin") {
      std::string text;
      words >> text;
      jux::v0_0_2::String vin;
      vin.set_value(text);
      send(*sdk, kVinTopic, vin.SerializeAsString(), "type.googleapis.com/jux.v0_0_2.String");
    } else if (command == "privacy") {
      int full = 0;
      int dormant = 0;
      int flight = 0;
      if (!(words >> full >> dormant >> flight)) {
        std::printf("privacy takes three numbers: <full> <dormant> <flight>\n");
        continue;
      }
      jux::v0_0_2::PrivacyModes modes;
      modes.set_isfullprivacymodeactive(full != 0);
      modes.set_isdormantmodeactive(dormant != 0);
      modes.set_ispermanentflightmodeactive(flight != 0);
      send(*sdk, kPrivacyTopic, modes.SerializeAsString(), "type.googleapis.com/jux.v0_0_2.PrivacyModes");
    } else if (!command.empty()) {
      std::printf("unknown command: %s (vin <text>, privacy <full> <dormant> <flight>, quit)\n", command.c_str());
    }
    std::fflush(stdout);
  }
  sdk->disConnect();
  return 0;
}
