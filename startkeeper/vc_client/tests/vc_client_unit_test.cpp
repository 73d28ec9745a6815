// The vehicle connector client over an SDK instance that records its calls.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/logging/testing/captured_messages.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/vc_client/corvane_vc_client.h"
#include "startkeeper/vc_client/tests/fake_vehicle_connector.h"

namespace kx_corVane {
namespace {

using fennic::clsdk::ConnectionStatus;
using testing::FakeVehicleConnector;

// Builds the client directly over the fake, without the factory. SetUp runs parseVcConfig and then
// init.
class VcClientUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::testing::installProcessLogger("StKp");
    HealthState::instance().set(1);
    client_.parseVcConfig(config_.vcConfig);
    client_.init(config_);
  }
  // Resets the health state because one case sets it to 0.
  void TearDown() override { HealthState::instance().set(1); }

  startKeepConfig config_;
  std::shared_ptr<FakeVehicleConnector> sdk_ = FakeVehicleConnector::make();
  // Declared after sdk_, which must already be initialised when this member reads it.
  CorvaneVCClient client_{sdk_};
  logging::testing::CapturedMessages log_;
};

// The cases show the parser's rules: an unquoted number is kept as text, a key without a value
// maps to "", a repeated key keeps its last value, and a value containing ':' stays whole.
TEST_F(VcClientUnitTest, ParseVcConfig) {
  using Map = std::map<std::string, std::string>;
  const struct {
    const char* text;
    Map expected;
  } cases[] = {
      {R"({"hostname":"localhost","port":"1881","enableLogging":"true","topicCheck":"false","AuthDisabled":"false"})",
       Map{{"hostname", "localhost"}, {"port", "1881"}, {"enableLogging", "true"}, {"topicCheck", "false"},
           {"AuthDisabled", "false"}}},
      {R"({ "hostname" : "vc.local" ,  "port": 1882 })", Map{{"hostname", "vc.local"}, {"port", "1882"}}},
      {R"({"hostname":"a","bare","port":"1"})", Map{{"hostname", "a"}, {"bare", ""}, {"port", "1"}}},
      {R"({"port":"1","port":"2"})", Map{{"port", "2"}}},
      {R"({"url":"https://h:1"})", Map{{"url", "https://h:1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh client and fake for each case, so maps from earlier cases never mix in.
    CorvaneVCClient client{FakeVehicleConnector::make()};
    client.parseVcConfig(c.text);
    EXPECT_EQ(client.vcConfigMap(), c.expected);
  }
}

TEST_F(VcClientUnitTest, InitInitialisesTheSdkAndLogsItsVersion) {
  // init calls the SDK's init exactly once.
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"init"}));
  EXPECT_TRUE(log_.contains("Initialized Vehicle Connector Version : 3.0.2 , Status of Initalialization of CLSDK : 1"));
}

TEST_F(VcClientUnitTest, DisconnectWhileNotConnectedDoesNotCallTheSdk) {
  // Never connected: disconnect reports success without calling the SDK.
  EXPECT_TRUE(client_.disconnect());
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"init"}));

  sdk_->connectAnswer = ConnectionStatus::BannedFor30Sec;
  EXPECT_FALSE(client_.connect());
  EXPECT_TRUE(client_.disconnect());
  EXPECT_EQ(sdk_->calls, (std::vector<std::string>{"init", "connect"}));
  // A refused connect logs the numeric status, 3 for BannedFor30Sec.
  EXPECT_TRUE(log_.contains("Print Connection Status=3"));
}

TEST_F(VcClientUnitTest, ConnectReportsARefusedSubscriptionAndDisconnectUnsubscribesInOrder) {
  struct Handler : IVCMqttTopicHandler {
    bool handleMqttTopic(const std::string&, const std::string&) override { return true; }
  } handler;
  // Registered as b then a, but subscribed and unsubscribed as a then b.
  client_.registerTopicHandler("b/topic", &handler);
  client_.registerTopicHandler("a/topic", &handler);
  sdk_->registerAnswer = false;
  // A refused subscription is logged for each topic, but connect still succeeds.
  EXPECT_TRUE(client_.connect());
  EXPECT_EQ(log_.count("Unable to Register topic"), 2u);
  EXPECT_TRUE(client_.disconnect());
  EXPECT_EQ(sdk_->calls,
            (std::vector<std::string>{"init", "connect", "registerTopic a/topic", "registerTopic b/topic",
                                      "unRegisterTopic a/topic", "unRegisterTopic b/topic", "disConnect"}));
}

TEST_F(VcClientUnitTest, ConnectionStatusLinesAndTheSwitchedOffState) {
  const std::pair<int, const char*> rows[] = {
      {0, "CLSDK Connection Status : General error in broker (busy or down). Code : 0"},
      {4, "CLSDK Connection Status : Client Id is not valid. Not included in claims list. Code : 4"},
      {5, "CLSDK Connection Status : Service is disconnected due to update of Claims at the VC broker. Code : 5"},
      {7, "CLSDK Connection Status : Service is disconnected due to an unexpected disconnect from the broker. Code : 7"},
      {8, "CLSDK Connection Status : UNKNOWN "},
  };
  for (const auto& [status, line] : rows) {
    // Invoked directly, as the SDK's thread would; status 8 gets the UNKNOWN line.
    sdk_->statusCallback(static_cast<ConnectionStatus>(status));
    EXPECT_TRUE(log_.contains(line)) << line;
  }
  // In the 0 state, the callback only logs that it cannot be processed.
  HealthState::instance().set(0);
  log_.clear();
  sdk_->statusCallback(ConnectionStatus::Reconnected);
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"In kOff, cannot process onConnectionStatusChanged"}));
}

}  // namespace
}  // namespace kx_corVane
