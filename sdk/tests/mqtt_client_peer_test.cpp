// MosquittoClient against a scripted MQTT v5 peer: the packets and timings
// that a real broker cannot be made to produce.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <string>

#include "ara/log/logging.h"
#include "clsdk/logging_if.h"
#include "sdk/src/mqtt/auth_key.h"
#include "sdk/src/mqtt/mosquitto_client.h"
#include "sdk/src/mqtt/siphash.h"
#include "sdk/tests/support/event_log.h"
#include "sdk/tests/support/mqtt_peer.h"
#include "testing/eventually.h"

namespace fennic::clsdk::mqtt {
namespace {

using namespace std::chrono_literals;
using testsupport::kConnect;
using testsupport::kPublish;
using testsupport::kSubscribe;
using testsupport::kUnsubscribe;
using testsupport::PeerConnection;
using testsupport::ScriptedPeer;
using StateEvent = std::pair<ConnectionState, ConnectionStateChangeReason>;

MosquittoClient::Timing fastTiming() {
  MosquittoClient::Timing t;
  for (auto& d : t.reconnectDelays) d = 20ms;
  t.reconnectDelays[0] = 0ms;
  t.connackTimeout = 500ms;
  t.disconnectTimeout = 500ms;
  t.delayStep = 5ms;
  return t;
}

struct Client {
  explicit Client(MosquittoClient::Timing timing = fastTiming())
      : client(std::make_unique<MosquittoClient>(std::move(timing))) {
    client->setConnectionStateChangedCallback([this](auto s, auto r) { states.push({s, r}); });
  }
  bool saw(ConnectionState s, ConnectionStateChangeReason r, std::chrono::milliseconds within = 5s) {
    return states.waitFor([&](const StateEvent& e) { return e == StateEvent{s, r}; }, within);
  }
  testsupport::EventLog<StateEvent> states;
  std::unique_ptr<MosquittoClient> client;  // last: its looper stops before the logs go
};

std::string bytesOf(const SipHash128& code) { return std::string(code.begin(), code.end()); }

const std::string kMethodProperty = std::string("\x15\x00\x0c", 3) + "SIPHASH-HMAC";

TEST(MqttClientPeerTest, AnswersAuthChallengesWithTheExactPacket) {
  const std::string challenge("\x00\x01\xfe\xff challenge bytes", 20);
  const std::string clientId = "svc-auth";
  const struct {
    const char* name;
    bool auth;
    std::optional<std::string> challengeData;
    std::string expectedAnswer;  // empty: no answer at all
  } cases[] = {
      {"with challenge", true, challenge,
       std::string("\xF0\x24\x18\x22", 4) + kMethodProperty + std::string("\x16\x00\x10", 3) +
           bytesOf(sipHash24_128(deriveAuthKey(clientId), reinterpret_cast<const std::uint8_t*>(challenge.data()),
                                 challenge.size()))},
      {"without data", true, std::nullopt, std::string("\xF0\x11\x18\x0F", 4) + kMethodProperty},
      {"auth disabled", false, challenge, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string connect, answer;
    ScriptedPeer peer([&](PeerConnection& conn, int) {
      auto p = conn.readUntil(kConnect);
      if (!p) return;
      connect = p->raw;
      conn.send(testsupport::authPacket(0x18, c.challengeData));
      if (auto a = conn.read(c.auth ? 2s : 300ms)) answer = a->raw;
      conn.send(testsupport::connackPacket(0));
      conn.drain();
    });
    Client cl;
    ASSERT_TRUE(cl.client->init(clientId, "127.0.0.1", peer.port(), c.auth));
    EXPECT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
    EXPECT_EQ(connect.find(kMethodProperty) != std::string::npos, c.auth) << "method announced iff enabled";
    EXPECT_EQ(answer, c.expectedAnswer);
    // 38 bytes; without data 19 (a remaining length of 17).
    EXPECT_EQ(c.expectedAnswer.size(), c.auth ? (c.challengeData ? 38u : 19u) : 0u);
    cl.client->disconnect();
  }
}

TEST(MqttClientPeerTest, MapsTheCallersConnackAndStaysIdleAfterARefusal) {
  const struct {
    std::uint8_t reason;
    ConnectResultCode expected;
  } cases[] = {
      {0x00, ConnectResultCode::CONNECTED},    {0x85, ConnectResultCode::CLIENT_ID_INVALID},
      {0x87, ConnectResultCode::AUTH_ERROR},   {0x8A, ConnectResultCode::BANNED},
      {0x8C, ConnectResultCode::AUTH_ERROR},   {0x80, ConnectResultCode::UNKNOWN_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    ScriptedPeer peer([&](PeerConnection& conn, int) {
      if (!conn.readUntil(kConnect)) return;
      conn.send(testsupport::connackPacket(c.reason));
      conn.drain();
    });
    Client cl;
    ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
    EXPECT_EQ(cl.client->connect(), c.expected);
    if (c.expected != ConnectResultCode::CONNECTED) {
      std::this_thread::sleep_for(150ms);  // room for a reconnection that must not come
      EXPECT_EQ(peer.connections(), 1) << "a refused caller's connect does not reconnect";
      EXPECT_TRUE(cl.client->isDisconnected());
    }
  }
}

// A property id the library does not know makes the packet malformed: the
// connection is dropped as for any malformed packet, and the client carries on.
TEST(MqttClientPeerTest, UnknownPropertyIdDropsTheConnectionAndTheClientCarriesOn) {
  const std::string connack("\x20\x05\x00\x00\x02\x7F\x00", 7);
  const std::string auth("\xF0\x04\x18\x02\x7F\x00", 6);
  const std::string publish("\x30\x07\x00\x01t\x02\x7F\x00x", 9);
  const struct {
    const char* name;
    bool authEnabled;
    std::string hostile;  // sent instead of the CONNACK, or after it for a PUBLISH
    bool afterConnack;
  } cases[] = {
      {"CONNACK", false, connack, false},
      {"AUTH in the handshake", true, auth, false},
      {"PUBLISH", false, publish, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer([&](PeerConnection& conn, int index) {
      if (index > 0) return testsupport::serveAsBroker(conn);
      if (!conn.readUntil(kConnect)) return;
      if (c.afterConnack) conn.send(testsupport::connackPacket(0));
      conn.send(c.hostile);
      conn.drain();
    });
    Client cl;
    ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), c.authEnabled));
    if (!c.afterConnack) {
      // As a refused attempt: no report for an attempt that never got past
      // CONNECTING, no reconnection of its own.
      const auto started = std::chrono::steady_clock::now();
      EXPECT_EQ(cl.client->connect(), ConnectResultCode::UNKNOWN_ERROR);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms) << "failed on the drop, not on the time-out";
      EXPECT_TRUE(cl.client->isDisconnected());
      std::this_thread::sleep_for(100ms);  // room for a reconnection that must not come
      EXPECT_EQ(peer.connections(), 1);
      EXPECT_EQ(cl.states.snapshot(), std::vector<StateEvent>{});
      EXPECT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
    } else {
      ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
      EXPECT_TRUE(cl.saw(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION));
      EXPECT_TRUE(cl.saw(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED));
    }
    int id = 0;
    EXPECT_TRUE(cl.client->subscribe("t", id)) << "usable on the well-behaved connection";
    EXPECT_EQ(cl.client->disconnect(), DisconnectResultCode::DISCONNECTED);
  }
}

// Random bytes after the CONNECT, straight away or after an admitting
// CONNACK, with and without enhanced authentication: never a crash, and the
// client is connected again to a well-behaved broker afterwards. The fuzz
// target goes deeper; this runs the whole client, looper included.
TEST(MqttClientPeerTest, SurvivesRandomBytesFromAHostileBroker) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Packet types a broker sends, so that many inputs get past the first byte.
  const std::uint8_t firstBytes[] = {0x20, 0x30, 0x32, 0x40, 0x50, 0x62, 0x70, 0x90, 0xB0, 0xD0, 0xE0, 0xF0};
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until) {
    std::string junk(1, static_cast<char>(firstBytes[random() % sizeof firstBytes]));
    for (std::size_t n = random() % 48; n > 0; --n) junk.push_back(static_cast<char>(random()));
    const bool admit = (random() & 1) != 0;
    const bool auth = (random() & 2) != 0;
    SCOPED_TRACE(::testing::PrintToString(junk) + (admit ? " after CONNACK" : "") + (auth ? " with auth" : ""));
    std::atomic<bool> hostileEnded{false};
    ScriptedPeer peer([&](PeerConnection& conn, int index) {
      if (index > 0) return testsupport::serveAsBroker(conn);
      if (!conn.readUntil(kConnect)) return;
      if (admit) conn.send(testsupport::connackPacket(0));
      conn.send(junk);
      conn.closeWrite();
      conn.drain();
      hostileEnded = true;
    });
    Client cl;
    ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), auth));
    const ConnectResultCode first = cl.client->connect();
    // The client closes the hostile connection at its end at the latest.
    ASSERT_TRUE(edge_testing::eventually([&] { return hostileEnded.load(); }, 5s));
    if (first == ConnectResultCode::CONNECTED) {
      EXPECT_TRUE(cl.saw(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED));
    } else {
      // Idle after the failed attempt, or connected again by the looper.
      ASSERT_TRUE(edge_testing::eventually(
          [&] { return cl.client->isConnected() || (cl.client->isDisconnected() && !cl.client->isReconnecting()); },
          5s));
      // On a loaded machine an attempt can outlast the short CONNACK wait of
      // these tests; what counts is that the client gets connected again.
      ConnectResultCode again = ConnectResultCode::UNKNOWN_ERROR;
      EXPECT_TRUE(edge_testing::eventually(
          [&] {
            again = cl.client->connect();
            return again == ConnectResultCode::CONNECTED || again == ConnectResultCode::ALREADY_CONNECTED;
          },
          10s))
          << again;
    }
    int id = 0;
    EXPECT_TRUE(cl.client->subscribe("t", id));
  }
}

TEST(MqttClientPeerTest, InitFailsWhenTheLibraryCannotCreateItsClient) {
  MosquittoClient client(fastTiming());
  EXPECT_FALSE(client.init(std::string("bad\xff\xfe", 5), "127.0.0.1", 1883, true));
  EXPECT_EQ(client.connect(), ConnectResultCode::UNKNOWN_ERROR);
}

TEST(MqttClientPeerTest, WritesNoLineWhileItsLogSwitchIsOff) {
  InitIF();
  ara::log::testing::CaptureRecords capture;
  for (bool on : {false, true}) {
    capture.Clear();
    MosquittoClient client(fastTiming());
    client.setLogging(on);
    ASSERT_TRUE(client.init("switch", "127.0.0.1", 1, false));  // nobody listens on port 1
    EXPECT_EQ(client.connect(), ConnectResultCode::UNKNOWN_ERROR);
    client.deinit();
    EXPECT_EQ(capture.Contains("MQTT connect to 127.0.0.1:1 failed"), on);
  }
  DeInitIF();
}

// Without a CONNACK, connect gives up after its wait; a CONNACK that comes
// around that moment either still counts or is ignored, but never leaves
// the client connected behind the caller's back or blocks the looper.
TEST(MqttClientPeerTest, NoConnackInTimeFailsAndALateOneIsIgnored) {
  for (const auto connackDelay : {10000ms, 480ms, 500ms, 505ms, 520ms}) {
    SCOPED_TRACE(connackDelay.count());
    ScriptedPeer peer([&](PeerConnection& conn, int) {
      if (!conn.readUntil(kConnect)) return;
      conn.read(connackDelay);  // returns early if the client disconnects
      conn.send(testsupport::connackPacket(0));
      conn.drain();
    });
    Client cl;
    ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
    const auto started = std::chrono::steady_clock::now();
    const ConnectResultCode result = cl.client->connect();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 900ms) << "the disconnect after the time-out was not blocked";
    if (connackDelay > 1s) {
      EXPECT_EQ(result, ConnectResultCode::UNKNOWN_ERROR);
    }
    if (result == ConnectResultCode::UNKNOWN_ERROR) {
      std::this_thread::sleep_for(100ms);  // room for the late CONNACK to be wrongly taken
      EXPECT_FALSE(cl.client->isConnected());
      EXPECT_FALSE(cl.saw(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED, 10ms));
      EXPECT_EQ(peer.connections(), 1);
    }
  }
}

// Drives the looper through losses and refusals and records every wait.
TEST(MqttClientPeerTest, ReconnectsByTheDelayTable) {
  // Waits in milliseconds equal to the table's seconds: the order shows.
  MosquittoClient::Timing timing = fastTiming();
  const int table[] = {0, 1, 1, 2, 2, 5, 10, 20, 30, 40, 60};
  for (int i = 0; i < 11; ++i) timing.reconnectDelays[i] = std::chrono::milliseconds(table[i]);
  testsupport::EventLog<int> waits;
  timing.onReconnectWait = [&](std::chrono::milliseconds d) { waits.push(static_cast<int>(d.count())); };

  // Connection 0 is dropped with 0x81; then refusals, then admission, then a
  // kick with 0x98 and admission at once.
  const std::uint8_t refusals[] = {0x80, 0x8C, 0x80, 0x8A, 0x8A, 0x80, 0x8A};
  ScriptedPeer peer([&](PeerConnection& conn, int index) {
    if (!conn.readUntil(kConnect)) return;
    if (index >= 1 && index <= 7) {
      conn.send(testsupport::connackPacket(refusals[index - 1]));
      conn.drain();
      return;
    }
    conn.send(testsupport::connackPacket(0));
    std::this_thread::sleep_for(50ms);  // the broker keeps the session a moment before it drops it
    if (index == 0) conn.send(testsupport::disconnectPacket(0x81));
    if (index == 8) conn.send(testsupport::disconnectPacket(0x98));
    conn.drain();
  });
  Client cl(timing);
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
  ASSERT_TRUE(cl.saw(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::INVALID_PACKET));
  ASSERT_TRUE(cl.saw(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED));
  ASSERT_TRUE(cl.saw(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CLAIMS_CHANGED));
  ASSERT_TRUE(peer.waitForConnections(10));
  ASSERT_TRUE(cl.states.waitForCount(4));

  // 0x8A at count 3 jumps to 8 (30), at 8 goes to 9 (40), at 10 stays (60);
  // 0x8C is an ordinary refusal here; after the admission the count is 0.
  EXPECT_EQ(waits.snapshot(), (std::vector<int>{0, 1, 1, 2, 30, 40, 60, 60, 0}));
  EXPECT_EQ(cl.states.snapshot(),
            (std::vector<StateEvent>{{ConnectionState::DISCONNECTED, ConnectionStateChangeReason::INVALID_PACKET},
                                     {ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED},
                                     {ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CLAIMS_CHANGED},
                                     {ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED}}));
  EXPECT_EQ(cl.client->disconnect(), DisconnectResultCode::DISCONNECTED);
}

TEST(MqttClientPeerTest, FatalRefusalDuringReconnectionStopsItForGood) {
  const struct {
    std::uint8_t reason;
    ConnectionStateChangeReason reported;
  } cases[] = {{0x85, ConnectionStateChangeReason::CLIENT_ID_INVALID},
               {0x87, ConnectionStateChangeReason::AUTHENTICATION_ERROR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reason));
    ScriptedPeer peer([&](PeerConnection& conn, int index) {
      if (!conn.readUntil(kConnect)) return;
      conn.send(testsupport::connackPacket(index == 0 ? 0 : c.reason));
      if (index == 0) {
        std::this_thread::sleep_for(50ms);  // the broker keeps the session a moment
        conn.send(testsupport::disconnectPacket(0x8B));  // server shutting down
      }
      conn.drain();
    });
    std::thread::id reportedOn;  // before the client, whose callback writes it
    Client cl;
    ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
    ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
    ASSERT_TRUE(cl.saw(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION));
    ASSERT_TRUE(cl.saw(ConnectionState::DISCONNECTED, c.reported));
    // The report comes before the looper turns idle.
    EXPECT_TRUE(edge_testing::eventually([&] { return !cl.client->isReconnecting(); }, 5s));
    std::this_thread::sleep_for(200ms);  // room for a further attempt that must not come
    EXPECT_EQ(peer.connections(), 2);

    // From now on even the caller's own changes are reported, on its thread.
    const auto caller = std::this_thread::get_id();
    cl.client->setConnectionStateChangedCallback([&](ConnectionState s, auto) {
      if (s == ConnectionState::CONNECTING) reportedOn = std::this_thread::get_id();
    });
    cl.client->connect();
    EXPECT_EQ(reportedOn, caller);
  }
}

TEST(MqttClientPeerTest, DisconnectWhileAReconnectionWaitsEndsIt) {
  MosquittoClient::Timing timing = fastTiming();
  for (auto& d : timing.reconnectDelays) d = 2s;
  timing.reconnectDelays[0] = 0ms;
  testsupport::EventLog<int> waits;
  timing.onReconnectWait = [&](std::chrono::milliseconds d) { waits.push(static_cast<int>(d.count())); };
  ScriptedPeer peer([&](PeerConnection& conn, int index) {
    if (!conn.readUntil(kConnect)) return;
    conn.send(testsupport::connackPacket(index == 1 ? 0x80 : 0x00));
    if (index == 0) {
      std::this_thread::sleep_for(30ms);  // the broker keeps the session a moment before it drops it
      conn.send(testsupport::disconnectPacket(0x81));
    }
    conn.drain();
  });
  Client cl(timing);
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
  ASSERT_TRUE(peer.waitForConnections(2));  // the refused reconnection
  ASSERT_TRUE(waits.waitForCount(2));       // now waiting 2 s for the next
  EXPECT_EQ(waits.snapshot(), (std::vector<int>{0, 2000}));
  ASSERT_TRUE(cl.client->isReconnecting());

  EXPECT_EQ(cl.client->disconnect(), DisconnectResultCode::ALREADY_DISCONNECTED);
  EXPECT_FALSE(cl.client->isReconnecting());
  EXPECT_FALSE(cl.client->isDisconnected()) << "stays DISCONNECTING until the next connect";
  std::this_thread::sleep_for(2500ms);  // past the end of the abandoned wait
  EXPECT_EQ(peer.connections(), 2) << "no further attempt";
  EXPECT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
}

TEST(MqttClientPeerTest, StoppingEndsAReconnectionWaitWithinAboutASecond) {
  MosquittoClient::Timing timing;  // real step of one second
  for (auto& d : timing.reconnectDelays) d = 60s;
  timing.reconnectDelays[0] = 0ms;
  testsupport::EventLog<int> waits;
  timing.onReconnectWait = [&](std::chrono::milliseconds d) { waits.push(static_cast<int>(d.count())); };
  MosquittoClient client(timing);
  // Nothing listens: the library refuses at once and the looper takes over.
  ASSERT_TRUE(client.init("svc", "127.0.0.1", ScriptedPeer([](PeerConnection&, int) {}).port(), false));
  EXPECT_EQ(client.connect(), ConnectResultCode::UNKNOWN_ERROR);
  ASSERT_TRUE(waits.waitForCount(2));  // 0 s, failed, then 60 s
  const auto started = std::chrono::steady_clock::now();
  client.deinit();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
}

TEST(MqttClientPeerTest, RealFirstDelaysAreZeroThenOneSecond) {
  ScriptedPeer peer([&](PeerConnection& conn, int index) {
    if (!conn.readUntil(kConnect)) return;
    conn.send(testsupport::connackPacket(index == 1 ? 0x80 : 0x00));
    if (index == 0) conn.send(testsupport::disconnectPacket(0x81));
    conn.drain();
  });
  Client cl(MosquittoClient::Timing{});
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
  ASSERT_TRUE(cl.saw(ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED, 10s));
  const auto t = peer.acceptTimes();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_LT(t[1] - t[0], 500ms) << "first reconnection without delay";
  EXPECT_GE(t[2] - t[1], 900ms) << "second after one second";
  EXPECT_LT(t[2] - t[1], 2500ms);
}

// Acknowledgements a real broker does not send.
TEST(MqttClientPeerTest, MapsAcknowledgementCodes) {
  std::deque<std::string> replies;  // by arrival of SUBSCRIBE, UNSUBSCRIBE or PUBLISH
  ScriptedPeer peer([&](PeerConnection& conn, int) {
    if (!conn.readUntil(kConnect)) return;
    conn.send(testsupport::connackPacket(0));
    const struct {
      std::uint8_t type;
      std::function<std::string(const testsupport::MqttPacket&)> reply;
    } script[] = {
        {kSubscribe, [](auto& p) { return testsupport::subackPacket(testsupport::leadingPacketId(p), 0); }},
        {kSubscribe, [](auto& p) { return testsupport::subackPacket(testsupport::leadingPacketId(p), 1); }},
        {kSubscribe, [](auto& p) { return testsupport::subackPacket(testsupport::leadingPacketId(p), 0x87); }},
        {kUnsubscribe, [](auto& p) { return testsupport::unsubackPacket(testsupport::leadingPacketId(p), {}); }},
        {kUnsubscribe, [](auto& p) { return testsupport::unsubackPacket(testsupport::leadingPacketId(p), {0x11}); }},
        {kUnsubscribe, [](auto& p) { return testsupport::unsubackPacket(testsupport::leadingPacketId(p), {0x80}); }},
        {kPublish, [](auto& p) { return testsupport::pubackPacket(testsupport::publishPacketId(p), 0x10); }},
        {kPublish, [](auto& p) { return testsupport::pubackPacket(testsupport::publishPacketId(p), 0x87); }},
        {kPublish, [](auto& p) { return testsupport::pubackPacket(testsupport::publishPacketId(p), 0x99); }},
        {kPublish, [](auto& p) { return testsupport::pubackPacket(testsupport::publishPacketId(p), 0x80); }},
    };
    for (const auto& step : script) {
      auto p = conn.readUntil(step.type);
      if (!p) return;
      conn.send(step.reply(*p));
    }
    conn.drain();
  });
  testsupport::EventLog<std::pair<int, std::string>> acks;  // before the client, whose looper writes it
  Client cl;
  const auto record = [&](int id, auto code) {
    std::ostringstream os;
    os << code;
    acks.push({id, os.str()});
  };
  cl.client->setSubscribeCallback(record);
  cl.client->setUnsubscribeCallback(record);
  cl.client->setPublishCallback(record);
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);

  std::vector<std::pair<int, std::string>> expected;
  const auto expectAck = [&](bool sent, const int& id, const char* name) {
    ASSERT_TRUE(sent);
    expected.push_back({id, name});
    ASSERT_TRUE(acks.waitForCount(expected.size()));
  };
  int id = 0;
  const Properties none;
  for (const char* name : {"UNKNOWN_ERROR", "GRANTED_QOS1", "CLAIMS_NOT_AUTHORIZED"}) {
    expectAck(cl.client->subscribe("t", id), id, name);
  }
  for (const char* name : {"NO_REASON_CODE_RECEIVED", "NO_SUB_EXISTED", "UNKNOWN_ERROR"}) {
    expectAck(cl.client->unsubscribe("t", id), id, name);
  }
  for (const char* name : {"NO_MATCHING_SUBS", "CLAIMS_NOT_AUTHORIZED", "INVALID_PAYLOAD", "UNKNOWN_ERROR"}) {
    expectAck(cl.client->publish("t", "x", id, none, false), id, name);
  }
  EXPECT_EQ(acks.snapshot(), expected);
}

TEST(MqttClientPeerTest, DropsPublishesThatArriveBeforeTheMessageCallbackIsSet) {
  ScriptedPeer peer([&](PeerConnection& conn, int) {
    if (!conn.readUntil(kConnect)) return;
    conn.send(testsupport::connackPacket(0));
    conn.send(testsupport::publishPacket("t", "early"));
    auto p = conn.readUntil(kPublish);  // the client's marker: "early" is behind it
    if (!p) return;
    conn.send(testsupport::pubackPacket(testsupport::publishPacketId(*p), 0));
    if (auto s = conn.readUntil(kSubscribe)) {
      conn.send(testsupport::subackPacket(testsupport::leadingPacketId(*s), 1));
      conn.send(testsupport::publishPacket("t", "late"));
    }
    conn.drain();
  });
  testsupport::EventLog<int> pubacks;  // before the client, whose looper writes them
  testsupport::EventLog<std::string> payloads;
  Client cl;
  cl.client->setPublishCallback([&](int id, auto) { pubacks.push(id); });
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
  int id = 0;
  ASSERT_TRUE(cl.client->publish("marker", "", id, Properties{}, false));
  ASSERT_TRUE(pubacks.waitForCount(1));

  cl.client->setIncomingMessageCallback(
      [&](const std::string&, const std::string& payload, const std::string&, const std::string&) {
        payloads.push(payload);
      });
  ASSERT_TRUE(cl.client->subscribe("t", id));
  ASSERT_TRUE(payloads.waitForCount(1));
  std::this_thread::sleep_for(50ms);  // room for a payload that must not come
  EXPECT_EQ(payloads.snapshot(), std::vector<std::string>{"late"});
}

// Every caller's disconnect is confirmed by the looper; none may miss its
// wake-up and run into the time-out.
TEST(MqttClientPeerTest, EveryDisconnectIsConfirmed) {
  ScriptedPeer peer([](PeerConnection& conn, int) { testsupport::serveAsBroker(conn); });
  MosquittoClient::Timing timing = fastTiming();
  timing.disconnectTimeout = 2s;
  Client cl(timing);
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED) << "peer connections " << peer.connections();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(cl.client->disconnect(), DisconnectResultCode::DISCONNECTED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  }
}

// The looper re-initialises the library handle before every reconnection;
// callers using the handle meanwhile must never see it half-replaced (the
// sanitizers catch a use of freed library state).
TEST(MqttClientPeerTest, ReinitialisationDoesNotRaceCallers) {
  ScriptedPeer peer([](PeerConnection& conn, int) {
    if (!conn.readUntil(kConnect)) return;
    conn.send(testsupport::connackPacket(0));
    std::this_thread::sleep_for(3ms);  // short sessions: many reconnections while callers run
    conn.send(testsupport::disconnectPacket(0x81));
    conn.drain();
  });
  Client cl;
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
  // Bounded by a condition, not by a time slice: a loaded 2-core machine
  // reconnects more slowly, but callers must never stop it.
  const auto until = std::chrono::steady_clock::now() + 15s;
  int accepted = 0;
  while (peer.connections() <= 10 && std::chrono::steady_clock::now() < until) {
    int id = 0;
    accepted += cl.client->publish("t", "payload", id, Properties{}, false);
    accepted += cl.client->subscribe("t", id);
    accepted += cl.client->unsubscribe("t", id);
  }
  EXPECT_GT(peer.connections(), 10) << "the looper kept reconnecting";
  EXPECT_GT(accepted, 0) << "callers got through between reconnections";
}

// The broker ends the session (0x98, administrative action) after 100 ms of
// callers subscribing and unsubscribing from their own threads without pause,
// each answered as a broker does: the looper reads the DISCONNECT while they
// go on, within a bound counted from when it was sent. On loopback a write
// never has to wait, so a network loop that wrote until its queue was empty,
// taking what callers queue meanwhile, would read nothing for as long as they
// go on; one that read a packet a pass while it wrote many would find the
// DISCONNECT behind an ever longer line of answers.
TEST(MqttClientPeerTest, ReadsTheBrokersDisconnectWhileCallersQueueWithoutPause) {
  constexpr auto kSession = 100ms;
  constexpr auto kBound = 500ms;  // a loaded 2-core machine reads it within 70 ms
  std::atomic<bool> disconnecting{false};
  ScriptedPeer peer([&](PeerConnection& conn, int index) {
    if (index > 0) return testsupport::serveAsBroker(conn);
    if (!conn.readUntil(kConnect)) return;
    conn.send(testsupport::connackPacket(0));
    // From the callers' first packet: the caller's connect can return a while
    // after the CONNACK (the looper may still be in its idle sleep).
    const auto first = conn.readUntil(kSubscribe);
    if (!first) return;
    conn.queue(testsupport::subackPacket(testsupport::leadingPacketId(*first), 1));
    testsupport::serveAsBroker(conn, std::chrono::steady_clock::now() + kSession);
    conn.queue(testsupport::disconnectPacket(0x98));  // behind the answers not yet sent
    disconnecting = true;
    conn.drain();
  });
  Client cl;
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
  std::atomic<long> queued{0};
  std::vector<std::jthread> callers;  // after the client: they stop before it goes
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&cl, &queued](std::stop_token stop) {
      while (!stop.stop_requested()) {
        int id = 0;
        queued += cl.client->subscribe("busy/t", id);
        queued += cl.client->unsubscribe("busy/t", id);
      }
    });
  }
  ASSERT_TRUE(edge_testing::eventually([&] { return disconnecting.load(); }));
  const auto sent = std::chrono::steady_clock::now();
  const bool read = cl.saw(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::CLAIMS_CHANGED, kBound);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  const long queuedMeanwhile = queued;
  callers.clear();
  EXPECT_TRUE(read) << "the DISCONNECT sent after " << kSession.count() << " ms of answers was not read in "
                    << took.count() << " ms while callers queued " << queuedMeanwhile << " packets";
}

// The broker ends the session (0x8B, server shutting down) while callers
// publish from their own threads: the looper takes the DISCONNECT between
// writes of theirs, every round. Each is reported as a lost connection and
// followed at once by a reconnection (the table's first delay, the count
// being back at 0); the sanitizers watch the library's write lock.
TEST(MqttClientPeerTest, ABrokersDisconnectAmidPublishingCallersIsReportedEveryRound) {
  constexpr int kRounds = 30;
  constexpr int kPublishesPerRound = 20;
  MosquittoClient::Timing timing = fastTiming();
  testsupport::EventLog<int> waits;
  timing.onReconnectWait = [&](std::chrono::milliseconds d) { waits.push(static_cast<int>(d.count())); };
  ScriptedPeer peer([](PeerConnection& conn, int index) {
    if (index >= kRounds) return testsupport::serveAsBroker(conn);
    if (!conn.readUntil(kConnect)) return;
    conn.send(testsupport::connackPacket(0));
    for (int seen = 0; seen < kPublishesPerRound; ++seen) {
      const auto p = conn.readUntil(kPublish);
      if (!p) return;
      conn.send(testsupport::pubackPacket(testsupport::publishPacketId(*p), 0));
    }
    conn.send(testsupport::disconnectPacket(0x8B));
    conn.drain();
  });
  Client cl(timing);
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
  std::vector<std::jthread> publishers;  // after the client: they stop before it goes
  for (int i = 0; i < 4; ++i) {
    publishers.emplace_back([&cl](std::stop_token stop) {
      while (!stop.stop_requested()) {
        int id = 0;
        cl.client->publish("busy/t", "payload", id, Properties{}, false);
      }
    });
  }
  ASSERT_TRUE(peer.waitForConnections(kRounds + 1, 60s)) << "rounds done: " << peer.connections() - 1;
  ASSERT_TRUE(cl.states.waitForCount(2 * kRounds, 10s));
  publishers.clear();

  std::vector<StateEvent> expected;
  for (int round = 0; round < kRounds; ++round) {
    expected.push_back({ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION});
    expected.push_back({ConnectionState::CONNECTED, ConnectionStateChangeReason::RECONNECTED});
  }
  EXPECT_EQ(cl.states.snapshot(), expected);
  EXPECT_EQ(waits.snapshot(), std::vector<int>(kRounds, 0));
  EXPECT_EQ(cl.client->disconnect(), DisconnectResultCode::DISCONNECTED);
}

// The broker ends the session (0x8B, server shutting down) in the segment of
// its SUBACK, and a module disconnects while the loss is being reported, as
// one does whose vehicle goes to sleep. The library reports the end once, so
// the caller's disconnect has the last word: the client stays disconnected
// and does not connect again behind the module's back.
TEST(MqttClientPeerTest, ACallersDisconnectThatMeetsTheBrokersDisconnectStaysDisconnected) {
  ScriptedPeer peer([](PeerConnection& conn, int index) {
    if (index > 0) return testsupport::serveAsBroker(conn);
    if (!conn.readUntil(kConnect)) return;
    conn.send(testsupport::connackPacket(0));
    const auto subscribe = conn.readUntil(kSubscribe);
    if (!subscribe) return;
    conn.send(testsupport::subackPacket(testsupport::leadingPacketId(*subscribe), 1) +
              testsupport::disconnectPacket(0x8B));
    conn.drain();
  });
  Client cl;
  // The module's thread disconnects when the loss is reported, while the
  // looper waits in the report.
  testsupport::EventLog<bool> lossReported;
  testsupport::EventLog<DisconnectResultCode> callersDisconnect;
  cl.client->setConnectionStateChangedCallback([&](ConnectionState s, ConnectionStateChangeReason r) {
    cl.states.push({s, r});
    if (s == ConnectionState::DISCONNECTED && lossReported.snapshot().empty()) {
      lossReported.push(true);
      callersDisconnect.waitForCount(1, 5s);
    }
  });
  std::jthread module([&] {  // after the client: it ends before the client goes
    if (lossReported.waitForCount(1, 10s)) callersDisconnect.push(cl.client->disconnect());
  });
  ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
  ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
  int id = 0;
  ASSERT_TRUE(cl.client->subscribe("t", id));
  ASSERT_TRUE(cl.saw(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION));
  ASSERT_TRUE(callersDisconnect.waitForCount(1, 5s));
  EXPECT_EQ(callersDisconnect.snapshot(), std::vector<DisconnectResultCode>{DisconnectResultCode::ALREADY_DISCONNECTED});

  std::this_thread::sleep_for(500ms);  // room for a reconnection that must not come (its first delay is 0)
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_TRUE(cl.client->isDisconnected());
  EXPECT_EQ(cl.states.snapshot(),
            (std::vector<StateEvent>{{ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION}}));
}

// A connect called from the report of a disconnection runs on the looper,
// which cannot deliver its CONNACK: it ends by its time-out. The library's
// connect takes the write lock, so the library must not hold that lock
// while it reports the disconnection, whoever ended the connection.
TEST(MqttClientPeerTest, AConnectFromTheDisconnectionReportEndsByItsTimeOut) {
  for (const bool brokerEnds : {true, false}) {
    SCOPED_TRACE(brokerEnds ? "broker's DISCONNECT" : "caller's disconnect");
    ScriptedPeer peer([&](PeerConnection& conn, int index) {
      if (index > 0 || !brokerEnds) return testsupport::serveAsBroker(conn);
      if (!conn.readUntil(kConnect)) return;
      conn.send(testsupport::connackPacket(0));
      conn.send(testsupport::disconnectPacket(0x8B));
      conn.drain();
    });
    testsupport::EventLog<ConnectResultCode> fromCallback;
    std::atomic<bool> called{false};
    Client cl;
    cl.client->setConnectionStateChangedCallback([&](ConnectionState s, auto) {
      if (s == ConnectionState::DISCONNECTED && !called.exchange(true)) fromCallback.push(cl.client->connect());
    });
    ASSERT_TRUE(cl.client->init("svc", "127.0.0.1", peer.port(), false));
    ASSERT_EQ(cl.client->connect(), ConnectResultCode::CONNECTED);
    if (!brokerEnds) cl.client->disconnect();  // unconfirmed: the looper is busy in the callback
    if (!fromCallback.waitForCount(1, 5s)) {
      static_cast<void>(cl.client.release());  // its looper waits on itself for good: joining it would hang the test
      FAIL() << "the connect from the callback never returned";
    }
    EXPECT_EQ(fromCallback.snapshot(), std::vector<ConnectResultCode>{ConnectResultCode::UNKNOWN_ERROR});
    // The client carries on: connected again, by the looper or by a caller.
    EXPECT_TRUE(edge_testing::eventually(
        [&] {
          const ConnectResultCode again = cl.client->connect();
          return again == ConnectResultCode::CONNECTED || again == ConnectResultCode::ALREADY_CONNECTED;
        },
        10s));
  }
}

}  // namespace
}  // namespace fennic::clsdk::mqtt
