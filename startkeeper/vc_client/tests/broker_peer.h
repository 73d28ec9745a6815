// Test support for the connection clients against the real broker: the SDK
// instance of the test (subscribed as updater is), outside subscribers and
// publishers, and the SDK's own envelope encoding.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <clsdk/vehicle_connector.h>

#include "sdk/tests/support/event_log.h"
#include "sim/broker/test_broker.h"

namespace kx_corVane::testing {

// One broker for all cases of a test program, with startkeeper's logger
// installed.
class BrokerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static std::optional<sim::TestBroker> broker_;
};

// A connection configuration for the broker on the loopback port.
std::string vcConfigFor(int port);

std::string toHex(const std::string& bytes);

// The envelope that the SDK makes of a payload with its type URL (scheme
// included) and options "some_random_flag" true and "timeout" 2000, as hex.
std::string envelopeHex(const std::string& payload, const std::string& typeUrl);

// What mosquitto_sub reads as "%r %x" from the retained message of a topic.
std::string retainedAsRead(int port, const std::string& topic);

// Publishes raw bytes with mosquitto_pub, past the SDK.
void rawPublish(int port, const std::string& topic, const std::string& bytes);

// The SDK instance of the test, under updater's service id.
class Peer {
 public:
  struct Received {
    std::string topic;
    fennic::clsdk::PayloadStatus status;
    std::string payload;
    fennic::clsdk::Metadata metadata;
  };

  explicit Peer(int port);

  bool connect();
  bool subscribe(const std::string& topic);
  int publish(const std::string& topic, const std::string& payload, const std::string& typeUrl);
  std::vector<Received> receivedOn(const std::string& topic) const;

  testsupport::EventLog<Received> received;
  testsupport::EventLog<fennic::clsdk::ConnectionStatus> statuses;

 private:
  std::shared_ptr<fennic::clsdk::VehicleConnector> sdk_;
};

}  // namespace kx_corVane::testing
