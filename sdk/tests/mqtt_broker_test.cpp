// MosquittoClient against the real broker (mosquitto with the SIPHASH-HMAC
// plugin, or an anonymous listener without it).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sdk/src/mqtt/auth_key.h"
#include "sdk/src/mqtt/mosquitto_client.h"
#include "sdk/src/mqtt/siphash.h"
#include "sdk/tests/support/event_log.h"
#include "sdk/tests/support/mqtt_peer.h"
#include "sdk/tests/support/tcp_tap.h"
#include "sim/broker/test_broker.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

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
  testsupport::EventLog<StateEvent> states;
  testsupport::EventLog<AckEvent> subacks, unsubacks, pubacks;
  testsupport::EventLog<std::tuple<std::string, std::string, std::string, std::string>> messages;
  // Last: its looper stops before the logs go.
  std::unique_ptr<MosquittoClient> client = std::make_unique<MosquittoClient>(fastTiming());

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
      std::this_thread::sleep_for(200ms);  // room for a reconnection that must not start
      EXPECT_FALSE(r.client->isReconnecting());
      EXPECT_FALSE(r.client->isConnected());
      EXPECT_TRUE(r.states.snapshot().empty()) << "a refused attempt never left CONNECTING: not reported";
    }
    EXPECT_EQ(r.client->disconnect(), DisconnectResultCode::ALREADY_DISCONNECTED);
  }
}

TEST_F(MqttBrokerTest, SubscribePublishUnsubscribeWithTheirResultCodes) {
  auto broker = startBroker();
  ASSERT_TRUE(broker);
  Recorded publisher, subscriber;
  ASSERT_TRUE(publisher.client->init("publisher", broker->host(), broker->port(), true));
  ASSERT_TRUE(subscriber.client->init("subscriber", broker->host(), broker->port(), true));
  int id = 0;
  EXPECT_FALSE(publisher.client->publish("vehicle/a", "x", id, Properties{}, false)) << "not connected";
  EXPECT_FALSE(subscriber.client->subscribe("vehicle/#", id));
  ASSERT_EQ(publisher.client->connect(), ConnectResultCode::CONNECTED);
  ASSERT_EQ(subscriber.client->connect(), ConnectResultCode::CONNECTED);

  // Nobody subscribed yet: the broker keeps the retained one and says so.
  int retainedId = 0;
  ASSERT_TRUE(publisher.client->publish("vehicle/retained", "kept", retainedId, Properties{}, true));
  ASSERT_TRUE(publisher.pubacks.waitFor([&](const AckEvent& a) { return a.first == retainedId; }));
  EXPECT_EQ(publisher.pubacks.snapshot().back(), (AckEvent{retainedId, static_cast<int>(PublishResultCode::NO_MATCHING_SUBS)}));

  int subId = 0;
  ASSERT_TRUE(subscriber.client->subscribe("vehicle/#", subId));
  ASSERT_TRUE(subscriber.subacks.waitForCount(1));
  EXPECT_EQ(subscriber.subacks.snapshot()[0], (AckEvent{subId, static_cast<int>(SubscribeResultCode::GRANTED_QOS1)}));
  ASSERT_TRUE(subscriber.messages.waitForCount(1));
  EXPECT_EQ(std::get<1>(subscriber.messages.snapshot()[0]), "kept");

  const std::string binary("\x00\x01\xff payload", 11);
  const auto props = Properties::PropertiesBuilder()
                         .setCorrelationData(std::string("\x00\xab", 2))
                         .setResponseTopic("vehicle/reply")
                         .build();
  int pubId = 0;
  ASSERT_TRUE(publisher.client->publish("vehicle/data", binary, pubId, props, false));
  ASSERT_TRUE(publisher.pubacks.waitFor([&](const AckEvent& a) { return a.first == pubId; }));
  EXPECT_EQ(publisher.pubacks.snapshot().back(), (AckEvent{pubId, static_cast<int>(PublishResultCode::SUCCESS)}));
  ASSERT_TRUE(subscriber.messages.waitForCount(2));
  EXPECT_EQ(subscriber.messages.snapshot()[1],
            std::make_tuple(std::string("vehicle/data"), binary, std::string("\x00\xab", 2), std::string("vehicle/reply")));

  const auto tooLong = Properties::PropertiesBuilder().setCorrelationData(std::string(70000, 'c')).build();
  EXPECT_FALSE(publisher.client->publish("vehicle/data", "x", pubId, tooLong, false)) << "not sent cut short";

  int unsubId = 0;
  ASSERT_TRUE(subscriber.client->unsubscribe("vehicle/#", unsubId));
  ASSERT_TRUE(subscriber.client->unsubscribe("never/subscribed", id));
  ASSERT_TRUE(subscriber.unsubacks.waitForCount(2));
  EXPECT_EQ(subscriber.unsubacks.snapshot(),
            (std::vector<AckEvent>{{unsubId, static_cast<int>(UnsubscribeResultCode::SUCCESS)},
                                   {id, static_cast<int>(UnsubscribeResultCode::NO_SUB_EXISTED)}}));
}

TEST_F(MqttBrokerTest, ReconnectsAfterTheBrokerComesBackAndAfterAKick) {
  sim::TestBrokerOptions options;
  options.kickTopic = "sim/kick";
  auto broker = startBroker(options);
  ASSERT_TRUE(broker);
  Recorded r, admin;
  ASSERT_TRUE(r.client->init("vehicle-svc", broker->host(), broker->port(), true));
  ASSERT_EQ(r.client->connect(), ConnectResultCode::CONNECTED);

  broker->kill();
  ASSERT_TRUE(r.sawState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION));
  std::this_thread::sleep_for(300ms);  // a few refused attempts meanwhile
  EXPECT_TRUE(r.client->isReconnecting());
  ASSERT_TRUE(broker->restart());
  ASSERT_TRUE(r.sawState(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED));
  EXPECT_FALSE(r.client->isReconnecting());

  // The reconnected session works, and a kick (0x98) reconnects at once.
  ASSERT_TRUE(admin.client->init("admin", broker->host(), broker->port(), true));
  ASSERT_EQ(admin.client->connect(), ConnectResultCode::CONNECTED);
  r.states.clear();
  int id = 0;
  ASSERT_TRUE(admin.client->publish("sim/kick", "vehicle-svc", id, Properties{}, false));
  ASSERT_TRUE(r.sawState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CLAIMS_CHANGED));
  ASSERT_TRUE(r.sawState(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED));
  EXPECT_TRUE(r.client->subscribe("after/kick", id));
  EXPECT_EQ(r.client->disconnect(), DisconnectResultCode::DISCONNECTED);
}

// Callers that keep publishing through an outage (a module retrying its
// publications) must not keep the looper from the handle it reconnects with.
TEST_F(MqttBrokerTest, PublishersInATightLoopDoNotKeepTheClientFromReconnecting) {
  auto broker = startBroker();
  ASSERT_TRUE(broker);
  Recorded r;
  ASSERT_TRUE(r.client->init("busy-svc", broker->host(), broker->port(), true));
  ASSERT_EQ(r.client->connect(), ConnectResultCode::CONNECTED);
  std::atomic<bool> publishing{true};
  std::atomic<int> accepted{0};
  std::vector<std::thread> publishers;
  for (int i = 0; i < 4; ++i) {
    publishers.emplace_back([&] {
      while (publishing) {
        int id = 0;
        accepted += r.client->publish("busy/t", "payload", id, Properties{}, false);
      }
    });
  }
  ASSERT_TRUE(edge_testing::eventually([&] { return accepted > 100; }, 5s));
  broker->kill();
  EXPECT_TRUE(r.sawState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION));
  std::this_thread::sleep_for(300ms);  // a few refused attempts meanwhile
  ASSERT_TRUE(broker->restart());
  // Delays of 50 ms: the next attempt after the restart gets through at once.
  EXPECT_TRUE(r.sawState(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED, 2s));
  const int before = accepted;
  EXPECT_TRUE(edge_testing::eventually([&] { return accepted > before; }, 5s)) << "publishing again";
  publishing = false;
  for (auto& t : publishers) t.join();
  EXPECT_EQ(r.client->disconnect(), DisconnectResultCode::DISCONNECTED);
}

// The broker answers every SUBSCRIBE and UNSUBSCRIBE. While two of a
// client's threads subscribe and unsubscribe without pause, the looper must
// read those answers as fast as it writes what they ask for: otherwise they
// pile up, and a message to a subscription that the client holds waits behind
// them for ever longer.
TEST_F(MqttBrokerTest, MessagesReachAClientWhoseCallersSubscribeAndUnsubscribeWithoutPause) {
  constexpr auto kBound = 2s;  // a loaded 2-core machine needs 100 ms at most
  constexpr long kQueuedFirst = 20000;
  constexpr int kMessages = 5;
  auto broker = startBroker();
  ASSERT_TRUE(broker);
  testsupport::EventLog<std::string> held;  // before the client, whose looper writes them
  std::atomic<int> subacks{0};
  MosquittoClient busy(fastTiming());
  busy.setSubscribeCallback([&](int, auto) { ++subacks; });
  busy.setIncomingMessageCallback(
      [&](const std::string&, const std::string& payload, const std::string&, const std::string&) { held.push(payload); });
  Recorded publisher;
  ASSERT_TRUE(busy.init("busy-svc", broker->host(), broker->port(), true));
  ASSERT_TRUE(publisher.client->init("publisher", broker->host(), broker->port(), true));
  ASSERT_EQ(busy.connect(), ConnectResultCode::CONNECTED);
  ASSERT_EQ(publisher.client->connect(), ConnectResultCode::CONNECTED);
  int heldId = 0;
  ASSERT_TRUE(busy.subscribe("held/t", heldId));
  ASSERT_TRUE(edge_testing::eventually([&] { return subacks > 0; }));

  std::atomic<long> queued{0};
  std::vector<std::jthread> callers;  // after the client: they stop before it goes
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&busy, &queued](std::stop_token stop) {
      while (!stop.stop_requested()) {
        int id = 0;
        queued += busy.subscribe("churn/t", id);
        queued += busy.unsubscribe("churn/t", id);
      }
    });
  }
  ASSERT_TRUE(edge_testing::eventually([&] { return queued >= kQueuedFirst; }, 30s)) << queued;
  for (int i = 0; i < kMessages; ++i) {
    const std::string payload = "m" + std::to_string(i);
    int id = 0;
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(publisher.client->publish("held/t", payload, id, Properties{}, false));
    const bool arrived = held.waitFor([&](const std::string& p) { return p == payload; }, kBound);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    ASSERT_TRUE(arrived) << "message " << i << " did not arrive in " << took.count() << " ms; callers queued "
                         << queued << " packets by then";
  }
  callers.clear();
  EXPECT_EQ(busy.disconnect(), DisconnectResultCode::DISCONNECTED);
}

// Holds the looper inside the incoming-message callback until the test lets
// each message go, so that messages wait unread in the socket meanwhile.
class MessageGate {
 public:
  IncomingMessageCallback callback() {
    return [this](const std::string&, const std::string&, const std::string&, const std::string&) {
      std::unique_lock lock(mutex_);
      const int number = ++entered_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_ >= number; });
    };
  }
  bool waitEntered(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
  }
  // Lets the waiting message go; true when the looper took up another one
  // before `done` held.
  bool releaseAndWaitForNext(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    const int released = released_ = entered_;
    changed_.notify_all();
    lock.unlock();
    return edge_testing::eventually([&] {
      std::lock_guard again(mutex_);
      return entered_ > released || done();
    }) && !done();
  }
  void releaseAll() {
    std::lock_guard lock(mutex_);
    released_ = INT_MAX;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;   // guarded by mutex_
  int released_ = 0;  // guarded by mutex_
};

std::string lastLineOn(const std::string& log, const std::string& clientId) {
  const auto at = log.rfind("Client " + clientId + " ");
  return at == std::string::npos ? "none" : log.substr(at, log.find('\n', at) - at);
}

// Packets that the broker sent before the client's DISCONNECT went out must
// not cost the DISCONNECT: without it the broker takes the leave for a lost
// connection (it would publish a will, and treats the session so).
TEST_F(MqttBrokerTest, TheDisconnectReachesTheBrokerThoughMessagesWaitUnread) {
  edge_testing::TempDir dir("sdk-leave");
  sim::TestBrokerOptions options;
  options.logFile = (dir.path() / "broker.log").string();
  auto broker = startBroker(options);
  ASSERT_TRUE(broker);
  Recorded publisher;
  ASSERT_TRUE(publisher.client->init("publisher", broker->host(), broker->port(), true));
  ASSERT_EQ(publisher.client->connect(), ConnectResultCode::CONNECTED);

  constexpr int kMessages = 3;
  for (int round = 0; round < 3; ++round) {
    const std::string id = "leaving-" + std::to_string(round);
    SCOPED_TRACE(id);
    MessageGate gate;
    testsupport::EventLog<AckEvent> subacks;
    MosquittoClient leaving(fastTiming());
    leaving.setIncomingMessageCallback(gate.callback());
    leaving.setSubscribeCallback([&](int msgId, auto code) { subacks.push({msgId, static_cast<int>(code)}); });
    struct ReleaseOnExit {
      MessageGate& gate;
      ~ReleaseOnExit() { gate.releaseAll(); }
    } releaseOnExit{gate};
    ASSERT_TRUE(leaving.init(id, broker->host(), broker->port(), true));
    ASSERT_EQ(leaving.connect(), ConnectResultCode::CONNECTED);
    int msgId = 0;
    ASSERT_TRUE(leaving.subscribe("leave/t", msgId));
    ASSERT_TRUE(subacks.waitForCount(1));

    // Once the publisher has its acknowledgements, the broker has written
    // every message to the leaving client; all but the first wait unread.
    publisher.pubacks.clear();
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_TRUE(publisher.client->publish("leave/t", "m" + std::to_string(i), msgId, Properties{}, false));
    }
    ASSERT_TRUE(publisher.pubacks.waitForCount(kMessages));
    ASSERT_TRUE(gate.waitEntered(1));

    std::atomic<bool> returned{false};
    DisconnectResultCode result = DisconnectResultCode::UNKNOWN_ERROR;
    std::thread caller([&] {
      result = leaving.disconnect();
      returned = true;
    });
    EXPECT_TRUE(edge_testing::eventually([&] { return !leaving.isConnected(); }));
    // Each message the looper still takes up as connected gives the caller
    // more time to have queued its DISCONNECT before the next read.
    for (int i = 1; i < kMessages && gate.releaseAndWaitForNext([&] { return returned.load(); }); ++i) {
    }
    gate.releaseAll();
    caller.join();
    EXPECT_EQ(result, DisconnectResultCode::DISCONNECTED);

    const std::string clean = "Client " + id + " disconnected.\n";
    EXPECT_TRUE(edge_testing::eventually(
        [&] { return edge_testing::readFile(options.logFile).find(clean) != std::string::npos; }, 5s))
        << "the broker's last word on " << id << ": " << lastLineOn(edge_testing::readFile(options.logFile), id);
  }
}

// The Authentication Data (property 22) of an AUTH body without a varint
// property length above 127, as the broker's challenge is.
std::optional<std::string> authData(const std::string& body) {
  std::size_t at = 2;  // reason code, property length
  while (at + 3 <= body.size()) {
    const auto id = static_cast<std::uint8_t>(body[at]);
    const std::size_t len = (static_cast<std::uint8_t>(body[at + 1]) << 8) | static_cast<std::uint8_t>(body[at + 2]);
    if (id == 0x16) return body.substr(at + 3, len);
    at += 3 + len;
  }
  return std::nullopt;
}

TEST_F(MqttBrokerTest, TheAuthAnswerOnTheWireIsTheExactPacket) {
  auto broker = startBroker();
  ASSERT_TRUE(broker);
  testsupport::TcpTap tap(broker->host(), broker->port());
  Recorded r;
  ASSERT_TRUE(r.client->init("svc", "127.0.0.1", tap.port(), true));
  ASSERT_EQ(r.client->connect(), ConnectResultCode::CONNECTED);

  std::string down = tap.serverToClient(), up = tap.clientToServer();
  const auto challengePacket = testsupport::takePacket(down);
  ASSERT_TRUE(challengePacket);
  ASSERT_EQ(challengePacket->header, 0xF0);
  const auto challenge = authData(challengePacket->body);
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->size(), 16u);

  ASSERT_TRUE(testsupport::takePacket(up));  // CONNECT
  const auto answer = testsupport::takePacket(up);
  ASSERT_TRUE(answer);
  const auto code = sipHash24_128(deriveAuthKey("svc"), reinterpret_cast<const std::uint8_t*>(challenge->data()),
                                   challenge->size());
  const std::string expected = std::string("\xF0\x24\x18\x22\x15\x00\x0C", 7) + "SIPHASH-HMAC" +
                               std::string("\x16\x00\x10", 3) + std::string(code.begin(), code.end());
  EXPECT_EQ(answer->raw, expected);
  EXPECT_EQ(answer->raw.size(), 38u);
}

}  // namespace
}  // namespace fennic::clsdk::mqtt
