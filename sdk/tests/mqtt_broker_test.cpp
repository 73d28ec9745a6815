// MosquittoClient against the real broker (mosquitto with the SIPHASH-HMAC
// plugin, or an anonymous listener without it).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "mqtt/auth_key.h"
#include "mqtt/mosquitto_client.h"
#include "support/event_log.h"
#include "test_broker.h"

namespace fennic::clsdk::mqtt {
namespace {

using namespace std::chrono_literals;
using StateEvent = std::pair<ConnectionState, ConnectionStateChangeReason>;
using AckEvent = std::pair<int, int>;  // message id, result code

MosquittoClient::Timing fastTiming() {
  MosquittoClient::Timing t;
  for (auto& d : t.reconnectDelays) d = 50ms;
  t.reconnectDelays[0] = 0ms;
  t.delayStep = 10ms;
  return t;
}

// A client with every callback recorded.
struct Recorded {
  std::unique_ptr<MosquittoClient> client = std::make_unique<MosquittoClient>(fastTiming());
  testsupport::EventLog<StateEvent> states;
  testsupport::EventLog<AckEvent> subacks, unsubacks, pubacks;
  testsupport::EventLog<std::tuple<std::string, std::string, std::string, std::string>> messages;

  Recorded() {
    client->setConnectionStateChangedCallback([this](auto s, auto r) { states.push({s, r}); });
    client->setSubscribeCallback([this](int id, auto c) { subacks.push({id, static_cast<int>(c)}); });
    client->setUnsubscribeCallback([this](int id, auto c) { unsubacks.push({id, static_cast<int>(c)}); });
    client->setPublishCallback([this](int id, auto c) { pubacks.push({id, static_cast<int>(c)}); });
    client->setIncomingMessageCallback([this](const std::string& t, const std::string& p, const std::string& c,
                                              const std::string& r) { messages.push({t, p, c, r}); });
  }
  bool sawState(ConnectionState s, ConnectionStateChangeReason r, std::chrono::milliseconds within = 10s) {
    return states.waitFor([&](const StateEvent& e) { return e == StateEvent{s, r}; }, within);
  }
};

class MqttBrokerTest : public ::testing::Test {
 protected:
  std::optional<sim::TestBroker> startBroker(sim::TestBrokerOptions options = {}) {
    auto broker = sim::TestBroker::start(options);
    EXPECT_TRUE(broker.has_value()) << "mosquitto did not start";
    return broker;
  }
};

TEST_F(MqttBrokerTest, AuthenticatedConnectAndItsRefusals) {
  auto broker = startBroker();
  ASSERT_TRUE(broker);
  sim::TestBrokerOptions noPlugin;
  noPlugin.anonymous = true;
  auto anonymous = startBroker(noPlugin);
  ASSERT_TRUE(anonymous);
  sim::TestBrokerOptions padded;
  padded.padByte = static_cast<std::uint8_t>(kAuthKeyPadByte ^ 0xff);
  auto otherPad = startBroker(padded);
  ASSERT_TRUE(otherPad);

  struct Case {
    const char* name;
    const sim::TestBroker& broker;
    std::string clientId;
    bool auth;
    ConnectResultCode expected;
  } cases[] = {
      {"short id, padded key", *broker, "svc", true, ConnectResultCode::CONNECTED},
      {"long id, cut key", *broker, "a-service-id-longer-than-16", true, ConnectResultCode::CONNECTED},
      // A broker padding with another byte computes another key: wrong answer.
      {"wrong answer", *otherPad, "svc", true, ConnectResultCode::AUTH_ERROR},
      // The key of a 16-byte id has no padding, so the pad byte cannot matter.
      {"16-byte id ignores pad", *otherPad, "exactly16bytes!!", true, ConnectResultCode::CONNECTED},
      {"no plugin: bad method", *anonymous, "svc", true, ConnectResultCode::AUTH_ERROR},
      {"no plugin, auth off", *anonymous, "svc", false, ConnectResultCode::CONNECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded r;
    ASSERT_TRUE(r.client->init(c.clientId, c.broker.host(), c.broker.port(), c.auth));
    EXPECT_EQ(r.client->connect(), c.expected);
    EXPECT_EQ(r.client->isConnected(), c.expected == ConnectResultCode::CONNECTED);
    if (c.expected == ConnectResultCode::CONNECTED) {
      EXPECT_EQ(r.client->connect(), ConnectResultCode::ALREADY_CONNECTED);
      EXPECT_EQ(r.client->disconnect(), DisconnectResultCode::DISCONNECTED);
      // Only the disconnection is reported; a caller's own connect is not.
      EXPECT_TRUE(r.sawState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::SUCCESSFUL_DISCONNECT));
      EXPECT_EQ(r.states.snapshot().size(), 1u);
    } else {
      // A refused caller's connect stays idle: no reconnection behind its back.
      std::this_thread::sleep_for(200ms);
      EXPECT_FALSE(r.client->isReconnecting());
      EXPECT_FALSE(r.client->isConnected());
      EXPECT_TRUE(r.states.snapshot().empty()) << "a refused attempt never left CONNECTING: not reported";
    }
    EXPECT_EQ(r.client->disconnect(), DisconnectResultCode::ALREADY_DISCONNECTED);
  }
}

}  // namespace
}  // namespace fennic::clsdk::mqtt
