// The vehicle connector client against the real broker. A second SDK
// instance, subscribed as updater is, publishes the vehicle topics.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <clsdk/sdk_factory.h>

#include "common/logging/testing/captured_messages.h"
#include "jux_vehicle.pb.h"
#include "sim/broker/test_broker.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/shared/manager_event.h"
#include "startkeeper/shared/vcs_info.h"
#include "startkeeper/vc_client/corvane_vc_client.h"
#include "startkeeper/vc_client/privacy_topic_handler.h"
#include "startkeeper/vc_client/tests/broker_peer.h"
#include "startkeeper/vc_client/vin_topic_handler.h"
#include "testing/eventually.h"

namespace kx_corVane {
namespace {

using namespace std::chrono_literals;
using fennic::clsdk::ConnectionStatus;
using fennic::clsdk::Metadata;
using fennic::clsdk::PayloadStatus;

// These must equal the default topics in startKeepConfig. SetUp registers the handlers under
// config_.vinTopic and config_.privacyTopic, while the cases wait and publish on these constants.
constexpr const char* kVin = "jux/v1/vehicle/staticdata/vin";
constexpr const char* kPrivacy = "jux/v1/vehicle/connectivity/privacy/modes";
// The topic the client publishes the VCS connection information on.
constexpr const char* kVcs = "vcsystem/v1/bootstrapping/vcsConnectionInfo";

std::string vinPayload(const std::string& vin) {
  jux::v0_0_2::String message;
  message.set_value(vin);
  return message.SerializeAsString();
}

class RecordingObserver : public IManagerObserver {
 public:
  void update(int event) override { events.push_back(event); }
  void checkandPrintKPILogs() override {}
  std::vector<int> events;
};

// A topic handler that records that it was called.
struct RecordingHandler : IVCMqttTopicHandler {
  // Set on the SDK's network thread and read on the test thread, which is why the flag is atomic.
  bool handleMqttTopic(const std::string&, const std::string&) override {
    called = true;
    return true;
  }
  std::atomic<bool> called{false};
};

class VcClientBrokerTest : public testing::BrokerSuite {
 protected:
  // A fatal failure here skips the test body, and TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(broker_ && broker_->running());
    // HealthState and VcsInfo are process-wide, so each case starts with no host, no port and no
    // VIN. The unit test shows that 0 makes the client refuse connection status callbacks.
    HealthState::instance().set(1);
    getVcsInfo().setHostAndPort("", -1);
    getVcsInfo().setVin("");
    config_.vcConfig = testing::vcConfigFor(broker_->port());
    // The factory creates the SDK instance under kServiceId. TearDown releases it so the next case
    // can get an instance of its own.
    client_ = makeCorvaneVCClient(config_);
    client_->attach(&observer_);
    // Registered before connect so that connect subscribes both topics.
    client_->registerTopicHandler(config_.vinTopic, &vinHandler_);
    client_->registerTopicHandler(config_.privacyTopic, &privacyHandler_);
    peer_.emplace(broker_->port());
    ASSERT_TRUE(peer_->connect());
  }

  void TearDown() override {
    // The peer and client go before the handlers and observer they call are destroyed.
    peer_.reset();
    client_.reset();
  }

  // The broker's acknowledgement of a subscription, `count` times.
  void waitSubscribed(const std::string& topic, std::size_t count = 1) {
    // Waits for the client's log of the broker's acknowledgement of a subscription.
    ASSERT_TRUE(log_.waitForCount("OnAck: topic=" + topic + ", msgId=-1, status=1", count)) << topic;
  }

  // Connects and waits until the broker has taken the subscriptions, so that
  // what the peer publishes next reaches the client.
  void connectSubscribed() {
    // connect returns before the broker has acknowledged the subscriptions, hence the waits that
    // follow.
    ASSERT_TRUE(client_->connect());
    ASSERT_NO_FATAL_FAILURE(waitSubscribed(kVin));
    ASSERT_NO_FATAL_FAILURE(waitSubscribed(kPrivacy));
  }

  // Publishes a marker privacy message and waits until the client handled
  // it: everything the network thread had before is then done.
  void drain() {
    jux::v0_0_2::PrivacyModes marker;
    marker.set_ispermanentflightmodeactive(true);
    // The expected line is the handler's log format for the marker, with the full privacy value
    // taken from what the client reports now.
    const std::string line = "Privacy Modes-> /n isFullPrivacyModeActive : " +
                             std::to_string(client_->isFullPrivacyModeActive() ? 1 : 0) +
                             " /n isDormantModeActive : 0 /n isPermanentFlightModeActive : 1";
    // Counting first means identical lines logged earlier cannot satisfy the wait.
    const std::size_t before = log_.count(line);
    ASSERT_GT(peer_->publish(kPrivacy, marker.SerializeAsString(), "jux.v0_0_2.PrivacyModes"), 0);
    ASSERT_TRUE(log_.waitForCount(line, before + 1));
  }

  // Counts the client's log of a sent VCS info carrying these particular host, port and VIN
  // values.
  std::size_t published() const { return log_.count("VCS_INFO address https://vcs.local : 8443 and vehicleuuid "
                                                     "TESTVIN0000000001 has been sent!"); }

  startKeepConfig config_;
  RecordingObserver observer_;
  VinTopicHandler vinHandler_;
  PrivacyTopicHandler privacyHandler_;
  RecordingHandler otherHandler_;
  // After the handlers and the observer: its network thread calls them.
  std::shared_ptr<CorvaneVCClient> client_;
  // Optional so the peer can be built in SetUp, once the broker's port is known, and destroyed
  // first in TearDown.
  std::optional<testing::Peer> peer_;
  logging::testing::CapturedMessages log_;
};

// Topics are subscribed in key order, not registration order. SetUp registered the VIN topic
// first, but ".../connectivity/..." sorts before ".../staticdata/...", so privacy comes first.
TEST_F(VcClientBrokerTest, ConnectSubscribesInTopicOrderAndTellsTheObservers) {
  log_.clear();
  ASSERT_TRUE(client_->connect());
  // Checked straight after connect, so the observers must have been told within the call.
  EXPECT_EQ(observer_.events, (std::vector<int>{VcConnected}));
  const auto messages = log_.messages();
  const std::string port = std::to_string(broker_->port());
  std::vector<std::string> registered;
  for (const auto& m : messages) {
    if (m.rfind("Registered topic: ", 0) == 0) registered.push_back(m);
  }
  EXPECT_EQ(registered, (std::vector<std::string>{std::string("Registered topic: ") + kPrivacy,
                                                  std::string("Registered topic: ") + kVin}));
  EXPECT_TRUE(log_.contains("StKp is connected to the Vehicle Connector on IP 127.0.0.1, on port " + port));

  // A VIN reaches the handler once subscribed.
  ASSERT_NO_FATAL_FAILURE(waitSubscribed(kVin));
  ASSERT_GT(peer_->publish(kVin, vinPayload("TESTVIN0000000001"), "jux.v0_0_2.String"), 0);
  EXPECT_TRUE(log_.waitFor(std::string("Received Message on topic : ") + kVin + "\nReceived Vin : TESTVIN0000000001"));
}

// The broker is shared by all cases, so it is restarted at the end. The EXPECTs above are
// non-fatal and cannot skip the restart.
TEST_F(VcClientBrokerTest, ConnectionRefusedWhileTheBrokerIsDown) {
  broker_->stop();
  EXPECT_FALSE(client_->connect());
  EXPECT_TRUE(log_.contains("StKp connection attempt to the Vehicle Connector on IP 127.0.0.1, on port " +
                            std::to_string(broker_->port()) + " not succeeded"));
  // A refused connection tells the observers nothing.
  EXPECT_TRUE(observer_.events.empty());
  ASSERT_TRUE(broker_->restart());
}

TEST_F(VcClientBrokerTest, VcsConnectionInfoIsPublishedRetainedOnceAllValuesAreKnown) {
  ASSERT_NO_FATAL_FAILURE(connectSubscribed());
  ASSERT_TRUE(peer_->subscribe(kVcs));
  ASSERT_GT(peer_->publish(kVin, vinPayload("TESTVIN0000000001"), "jux.v0_0_2.String"), 0);
  // Ensures the VIN was handled before checking that nothing was published.
  ASSERT_NO_FATAL_FAILURE(drain());
  EXPECT_EQ(published(), 0u) << "host and port are not known yet";

  getVcsInfo().setHostAndPort("https://vcs.local", -1);
  client_->checkAndPublishVCSInfo();
  // With port -1 no VCS_INFO text is logged at all.
  EXPECT_FALSE(log_.containsText("VCS_INFO")) << "port -1 is not known";

  getVcsInfo().setHostAndPort("https://vcs.local", 8443);
  client_->checkAndPublishVCSInfo();
  ASSERT_TRUE(peer_->received.waitFor([](const testing::Peer::Received& r) { return r.topic == kVcs; }));
  const auto received = peer_->receivedOn(kVcs);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, PayloadStatus::Ok);
  // Compared as hex so a mismatch shows the differing bytes. The host and VIN appear as their own
  // hex inside the fixed framing.
  EXPECT_EQ(testing::toHex(received[0].payload),
            "1211" + testing::toHex("https://vcs.local") + "18fb41" + "2211" + testing::toHex("TESTVIN0000000001"));
  // These are the type URL and correlation data the client publishes with.
  EXPECT_EQ(received[0].metadata.typeUrl, "typeUrl");
  EXPECT_EQ(received[0].metadata.correlationData, "myCorrData");

  // A late subscriber reads the retained envelope as the SDK encodes it.
  EXPECT_EQ(testing::retainedAsRead(broker_->port(), kVcs),
            "1 " + testing::envelopeHex(received[0].payload, "proto://typeUrl") + "\n");

  // Two more VINs publish twice; an empty one clears it and stops them.
  ASSERT_GT(peer_->publish(kVin, vinPayload("TESTVIN0000000001"), "jux.v0_0_2.String"), 0);
  // Each VIN message that arrives while host and port are known publishes once more: 1 + 2 = 3.
  ASSERT_GT(peer_->publish(kVin, vinPayload("TESTVIN0000000001"), "jux.v0_0_2.String"), 0);
  ASSERT_TRUE(edge_testing::eventually([&] { return peer_->receivedOn(kVcs).size() == 3; }));
  // An empty VIN clears the stored one, so the explicit check below publishes nothing and the
  // count stays at 3.
  ASSERT_GT(peer_->publish(kVin, vinPayload(""), "jux.v0_0_2.String"), 0);
  ASSERT_NO_FATAL_FAILURE(drain());
  EXPECT_EQ(getVcsInfo().get().vin, "");
  client_->checkAndPublishVCSInfo();
  EXPECT_EQ(published(), 3u);
}

TEST_F(VcClientBrokerTest, PrivacyFlagAndPayloadsThatDoNotParse) {
  ASSERT_NO_FATAL_FAILURE(connectSubscribed());
  ASSERT_GT(peer_->publish(kPrivacy, std::string("\x08\x01", 2), "jux.v0_0_2.PrivacyModes"), 0);
  ASSERT_TRUE(log_.waitFor(
      "Privacy Modes-> /n isFullPrivacyModeActive : 1 /n isDormantModeActive : 0 /n isPermanentFlightModeActive : 0"));
  // The client takes the flag once the handler has returned.
  EXPECT_TRUE(edge_testing::eventually([&] { return client_->isFullPrivacyModeActive(); }));

  // Truncated: the flags stay as they were.
  ASSERT_GT(peer_->publish(kPrivacy, std::string("\x08", 1), "jux.v0_0_2.PrivacyModes"), 0);
  ASSERT_TRUE(log_.waitFor(std::string("Dropping privacy message on topic : ") + kPrivacy +
                           ": the payload does not parse"));
  EXPECT_TRUE(client_->isFullPrivacyModeActive());
  // Both the client and the handler keep the earlier flag.
  EXPECT_TRUE(privacyHandler_.isFullPrivacyModeActive());

  // Without the field: off.
  ASSERT_GT(peer_->publish(kPrivacy, std::string("\x10\x01", 2), "jux.v0_0_2.PrivacyModes"), 0);
  ASSERT_TRUE(log_.waitFor(
      "Privacy Modes-> /n isFullPrivacyModeActive : 0 /n isDormantModeActive : 1 /n isPermanentFlightModeActive : 0"));
  EXPECT_TRUE(edge_testing::eventually([&] { return !client_->isFullPrivacyModeActive(); }));

  // A VIN whose length runs past the payload leaves the stored VIN.
  getVcsInfo().setHostAndPort("https://vcs.local", 8443);
  getVcsInfo().setVin("TESTVIN0000000001");
  ASSERT_GT(peer_->publish(kVin, std::string("\x0A\x05\x41", 3), "jux.v0_0_2.String"), 0);
  ASSERT_TRUE(log_.waitFor(std::string("Dropping VIN message on topic : ") + kVin + ": the payload does not parse"));
  // Ensures the VIN handler has finished before the checks below.
  ASSERT_NO_FATAL_FAILURE(drain());
  EXPECT_EQ(getVcsInfo().get().vin, "TESTVIN0000000001");
  EXPECT_EQ(published(), 0u);
}

TEST_F(VcClientBrokerTest, BrokenEnvelopesAndTopicsWithoutAHandlerOfTheirOwn) {
  const std::string otherTopic = "jux/v1/vehicle/other";
  // Registered before connect so that it is subscribed along with the configured topics.
  client_->registerTopicHandler(otherTopic, &otherHandler_);
  ASSERT_NO_FATAL_FAILURE(connectSubscribed());
  ASSERT_NO_FATAL_FAILURE(waitSubscribed(otherTopic));

  // Raw bytes bypass the SDK's envelope, and the client's VIN handler never sees them.
  testing::rawPublish(broker_->port(), kVin, std::string("\xFF\xFF\xFF", 3));
  ASSERT_GT(peer_->publish(otherTopic, "x", "jux.v0_0_2.String"), 0);
  // A topic beyond the configured ones is subscribed, but its message is reported as having no
  // handler and the registered handler is not called.
  ASSERT_TRUE(log_.waitFor("No Handler Found!"));
  EXPECT_FALSE(otherHandler_.called);
  EXPECT_FALSE(log_.containsText(std::string("Received Message on topic : ") + kVin));

  ASSERT_TRUE(client_->disconnect());
  EXPECT_TRUE(log_.contains("Disconnecting from MQTT broker"));
}

TEST_F(VcClientBrokerTest, ResubscribesAfterTheBrokerCameBack) {
  ASSERT_NO_FATAL_FAILURE(connectSubscribed());
  log_.clear();
  // log_ was cleared, so the lines below can only come from the reconnection.
  ASSERT_TRUE(broker_->restart());
  ASSERT_TRUE(log_.waitFor(
      "CLSDK Connection Status : Service is reconnected by SDK but needs to resubscribe to topics. Code : 6", 30s));
  EXPECT_TRUE(log_.waitFor(std::string("Registered topic: ") + kVin));
  EXPECT_TRUE(log_.waitFor(std::string("Registered topic: ") + kPrivacy));
  ASSERT_NO_FATAL_FAILURE(waitSubscribed(kVin));
  // The peer must have reconnected too before it publishes.
  ASSERT_TRUE(peer_->statuses.waitFor([](ConnectionStatus s) { return s == ConnectionStatus::Reconnected; }, 30s));
  ASSERT_GT(peer_->publish(kVin, vinPayload("TESTVIN0000000002"), "jux.v0_0_2.String"), 0);
  EXPECT_TRUE(log_.waitFor(std::string("Received Message on topic : ") + kVin + "\nReceived Vin : TESTVIN0000000002"));
}

TEST_F(VcClientBrokerTest, ASecondClientWithTheSameServiceIdFailsCleanly) {
  // client_ still holds kServiceId, so the factory refuses this instance and the client is left
  // without an SDK.
  auto second = makeCorvaneVCClient(config_);
  EXPECT_TRUE(log_.contains("Unable to initialize CLSDK: the SDK refused an instance for service id %corvane_startkpr"));
  // Without an SDK instance, connect fails, publish and request return -1, and disconnect reports
  // success.
  EXPECT_FALSE(second->connect());
  fennic::clsdk::Options options;
  EXPECT_EQ(second->publish(kVcs, "x", "", "", options), -1);
  EXPECT_EQ(second->request(kVcs, "x", "", "", options), -1);
  EXPECT_TRUE(second->disconnect());
  getVcsInfo().setHostAndPort("https://vcs.local", 8443);
  getVcsInfo().setVin("TESTVIN0000000001");
  second->checkAndPublishVCSInfo();  // nothing to publish through
}

}  // namespace
}  // namespace kx_corVane
