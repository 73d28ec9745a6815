// The update-server publication through the real vehicle connector client
// and broker, read as updater reads it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include <vi_connector/testing.h>

#include "common/logging/testing/captured_messages.h"
#include "sim/broker/test_broker.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/vc_client/corvane_vc_client.h"
#include "startkeeper/vc_client/tests/broker_peer.h"
#include "startkeeper/vi_client/corvane_vi_connector_client.h"
#include "testing/eventually.h"

namespace kx_corVane {
namespace {

using namespace std::chrono_literals;
namespace vt = vi_connector::testing;

constexpr const char* kUpsOp = CorvaneVIConnectorClient::kVersionServerOperation;
constexpr const char* kUps = "vcsystem/v1/bootstrapping/updateServerConnectionInfo";
const std::string kUrl = "https://ups.local:8444/api";

// BrokerSuite provides broker_, a real broker that both the client and the test peers connect to.
class ViClientBrokerTest : public testing::BrokerSuite {
 protected:
  void SetUp() override {
    ::unsetenv("VI_CONNECTOR_CONFIG");
    vt::ClearScripts();
    vt::ClearCalls();
    HealthState::instance().set(1);
    config_.vcConfig = testing::vcConfigFor(broker_->port());
    vc_ = makeCorvaneVCClient(config_);
    vi_ = std::make_unique<CorvaneVIConnectorClient>(config_, vc_, CancellationTokenSource::create(),
                                                     VIConnectorClientTiming{1ms, 30, 1ms});
  }
  void TearDown() override {
    vi_.reset();
    vc_.reset();
    vt::ClearScripts();
  }

  // Counts the version-server requests over all passes; each counts once, whatever its answer was.
  std::size_t upsRequests() const {
    std::size_t n = 0;
    for (const auto& call : vt::Calls()) n += call.operationId == kUpsOp ? 1 : 0;
    return n;
  }

  startKeepConfig config_;
  std::shared_ptr<CorvaneVCClient> vc_;
  std::unique_ptr<CorvaneVIConnectorClient> vi_;
  logging::testing::CapturedMessages log_;
};

TEST_F(ViClientBrokerTest, UpdateServerInfoIsRetainedForALaterSubscriber) {
  // Connecting first makes the SDK accept the publication.
  ASSERT_TRUE(vc_->connect());
  vt::ScriptOperation(kUpsOp, {{0, kUrl, 0ms}, std::nullopt, false});
  // The pass only sends the requests, so it returns false; the flag is then awaited.
  EXPECT_FALSE(vi_->runClient());
  ASSERT_TRUE(edge_testing::eventually([&] { return vi_->versionServerUrlReceived(); }));

  // The expected bytes are the serialized message prefix followed by kUrl, the same value
  // vi_client_test checks against the fake client.
  const std::string payload = std::string("\x08\x01\x12\x1A", 4) + kUrl;
  EXPECT_EQ(testing::retainedAsRead(broker_->port(), kUps), "1 " + testing::envelopeHex(payload, "custom://") + "\n");

  // The updater subscribes only after the publication and still receives it, because the broker
  // retained it.
  testing::Peer updater(broker_->port());
  ASSERT_TRUE(updater.connect());
  ASSERT_TRUE(updater.subscribe(kUps));
  ASSERT_TRUE(updater.received.waitFor([](const testing::Peer::Received& r) { return r.topic == kUps; }));
  const auto received = updater.receivedOn(kUps);
  EXPECT_EQ(received[0].status, fennic::clsdk::PayloadStatus::Ok);
  EXPECT_EQ(received[0].payload, payload);
  EXPECT_EQ(received[0].metadata.correlationData, "");
}

TEST_F(ViClientBrokerTest, EmptyOrRefusedPublicationsAreAskedForAgain) {
  // Not connected: the SDK refuses the publication.
  vt::ScriptOperation(kUpsOp, {{0, kUrl, 0ms}, std::nullopt, false});
  // vc_ is not connected yet, so publish answers -1 and the flag stays false.
  EXPECT_FALSE(vi_->runClient());
  ASSERT_TRUE(log_.waitFor("VersionServer Info Url publication was refused"));
  EXPECT_FALSE(vi_->versionServerUrlReceived());

  ASSERT_TRUE(vc_->connect());
  vt::ScriptOperation(kUpsOp, {{0, "", 0ms}, std::nullopt, false});
  // An empty URL publishes nothing and keeps the flag false, so the third pass asks again.
  EXPECT_FALSE(vi_->runClient());
  ASSERT_TRUE(log_.waitFor("VersionServer Info url is empty, not published"));
  EXPECT_FALSE(vi_->versionServerUrlReceived());

  vt::ScriptOperation(kUpsOp, {{0, kUrl, 0ms}, std::nullopt, false});
  EXPECT_FALSE(vi_->runClient());
  ASSERT_TRUE(edge_testing::eventually([&] { return vi_->versionServerUrlReceived(); }));
  // Three requests show that each of the two failures led to a new request on the next pass.
  EXPECT_EQ(upsRequests(), 3u);
  EXPECT_EQ(testing::retainedAsRead(broker_->port(), kUps),
            "1 " + testing::envelopeHex(std::string("\x08\x01\x12\x1A", 4) + kUrl, "custom://") + "\n");
}

}  // namespace
}  // namespace kx_corVane
