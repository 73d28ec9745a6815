// The connection against a fake MQTT client: status mappings, registration,
// the data path and the request bookkeeping.
#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "clsdk/logging_if.h"
#include "sdk/src/connector/vehicle_connector_impl.h"
#include "sdk/tests/fake_mqtt_client.h"
#include "sdk/src/message/envelope.h"
#include "sdk/src/message/protoless.h"
#include "sdk/src/message/version_message.h"

namespace fennic::clsdk {
namespace {

using mqtt::ConnectionState;
using mqtt::ConnectionStateChangeReason;
using testing::FakeMqttClient;

// Records one call of the acknowledgement callback; the defaulted equality lets a whole vector of
// them be checked with one EXPECT_EQ, and subscribe or unsubscribe answers arrive here with msgId
// -1.
struct Ack {
  std::string topic;
  AckStatus status;
  int msgId;
  bool operator==(const Ack&) const = default;
};

// Records one call of the payload callback; it has no equality operator, so the payload test
// compares its fields one at a time.
struct Payload {
  std::string topic;
  PayloadStatus status;
  std::string payload;
  Metadata metadata;
};

// Wire payloads are held as std::string throughout these tests, so the encoded bytes are copied
// into one.
std::string encode(const protoless::Message& message) {
  std::vector<uint8_t> bytes;
  protoless::ProtoLess::encode(message, bytes);
  return {bytes.begin(), bytes.end()};
}

// A failed decode is recorded as a test failure by EXPECT_TRUE, but a default envelope is still
// returned so that the caller's own checks keep running.
message::Envelope decodeEnvelope(const std::string& wire) {
  message::Envelope envelope;
  EXPECT_TRUE(protoless::ProtoLess::decode(std::vector<uint8_t>(wire.begin(), wire.end()), envelope));
  return envelope;
}

// Builds an incoming wire payload as a peer would send it: an envelope with the given type URL,
// value and key-value pairs.
std::string envelopeWith(const std::string& typeUrl, const std::string& value,
                         std::vector<message::KeyValue> pairs = {}) {
  message::Envelope envelope;
  envelope.anyMessage = message::AnyMessage(typeUrl, value);
  envelope.keyValues = std::move(pairs);
  return encode(envelope);
}

// Each test builds its own connector around a fresh fake client and collects every callback into
// the vectors below, so a test can check both what reached the client and what reached the
// program.
class Connector : public ::testing::Test {
 protected:
  // Every test runs between InitIF and DeInitIF, so no connector is created before that call or
  // outlives the matching DeInitIF.
  void SetUp() override { InitIF(); }
  void TearDown() override { DeInitIF(); }

  // The configuration fields are, in order, hostname, port, topicCheck, enableLogging and
  // AuthDisabled, as the SDK-Config line in the first test shows; the default therefore checks
  // topics, logs and keeps authentication on. A new fake client is made each time, so a loop
  // calling this starts from clean counters.
  void make(config::SDKConfig config = {"broker", 1999, true, true, false}) {
    client = std::make_shared<FakeMqttClient>();
    connector = std::make_unique<VehicleConnectorImpl>(client, "svc01", config);
  }
  // Each callback appends to its vector, which lets tests count and compare deliveries after the
  // fact.
  void makeInitialised(config::SDKConfig config = {"broker", 1999, true, true, false}) {
    make(config);
    ASSERT_TRUE(connector->init(
        [this](const std::string& t, PayloadStatus s, const std::string& p, const Metadata& m) {
          payloads.push_back({t, s, p, m});
        },
        [this](const std::string& t, AckStatus s, int id) { acks.push_back({t, s, id}); },
        [this](ConnectionStatus s) { statuses.push_back(s); }));
    // Set only after init, so the data-path calls that follow pass the connector's connection
    // check.
    client->connected = true;
  }

  // Collects the log records written while the test runs; Clear() empties it between steps that
  // check for a line's absence.
  ara::log::testing::CaptureRecords capture;
  std::shared_ptr<FakeMqttClient> client;
  std::unique_ptr<VehicleConnectorImpl> connector;
  std::vector<Ack> acks;
  std::vector<Payload> payloads;
  std::vector<ConnectionStatus> statuses;
  // An empty option set: no key-value pairs and no retain flag.
  Options none;
};

// Before init, connect fails with a log line and never reaches the client; init then hands over
// the service id, host and port, and turns AuthDisabled=true into authEnabled=false.
TEST_F(Connector, InitHandsTheConfigurationToTheClientOnce) {
  make({"::1", 1882, true, true, true});
  EXPECT_EQ(connector->connect(), ConnectionStatus::Error);
  EXPECT_TRUE(capture.Contains("Not initialized, init() must be called before connect()"));
  EXPECT_EQ(client->connectCalls, 0);
  int firstCalls = 0;
  ASSERT_TRUE(connector->init({}, {}, [&](ConnectionStatus) { ++firstCalls; }));
  EXPECT_EQ(client->clientId, "svc01");
  EXPECT_EQ(client->host, "::1");
  EXPECT_EQ(client->port, 1882);
  EXPECT_FALSE(client->authEnabled);
  EXPECT_TRUE(capture.Contains("SDK-Version: 3.0.2"));
  EXPECT_TRUE(capture.Contains(
      "SDK-Config: (hostname: ::1, port: 1882, topicCheck: 1, enableLogging: 1, AuthDisabled: 1)"));
  // A second init is refused without touching the client, and its empty callbacks replace nothing.
  EXPECT_FALSE(connector->init({}, {}, {}));
  EXPECT_EQ(client->initCalls, 1);
  // Firing a state change shows which status callback is installed: the counter from the first
  // init moves.
  client->onState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION);
  EXPECT_EQ(firstCalls, 1);  // the first callbacks stay
}

// A client init failure leaves the connector uninitialised, so the same init can be called again
// and succeed.
TEST_F(Connector, FailedClientInitCanBeRetried) {
  make();
  client->initResult = false;
  EXPECT_FALSE(connector->init({}, {}, {}));
  EXPECT_TRUE(capture.Contains("Failed to initialize MQTT client"));
  client->initResult = true;
  EXPECT_TRUE(connector->init({}, {}, {}));
}

TEST_F(Connector, ConnectAndDisconnectResultsAreMapped) {
  makeInitialised();
  using C = mqtt::ConnectResultCode;
  // Code 42 lies outside the named result codes and falls through to Error, like UNKNOWN_ERROR.
  const std::pair<C, ConnectionStatus> connects[] = {
      {C::CONNECTED, ConnectionStatus::Ok},
      {C::ALREADY_CONNECTED, ConnectionStatus::Ok},
      {C::AUTH_ERROR, ConnectionStatus::AuthenticationError},
      {C::BANNED, ConnectionStatus::BannedFor30Sec},
      {C::CLIENT_ID_INVALID, ConnectionStatus::ClientIdInvalid},
      {C::UNKNOWN_ERROR, ConnectionStatus::Error},
      {static_cast<C>(42), ConnectionStatus::Error},
  };
  for (auto [code, status] : connects) {
    client->connectResult = code;
    EXPECT_EQ(connector->connect(), status) << static_cast<int>(code);
  }
  EXPECT_TRUE(capture.Contains("Connect operation result: CONNECTED"));
  EXPECT_TRUE(capture.Contains("Connect operation result: CONNECTION REFUSED, SDK will try to reconnect"));
  // While the client reports it is reconnecting, connect answers Error at once and the client's
  // connect counter does not move.
  client->reconnecting = true;
  const int calls = client->connectCalls;
  EXPECT_EQ(connector->connect(), ConnectionStatus::Error);
  EXPECT_EQ(client->connectCalls, calls);
  EXPECT_TRUE(capture.Contains("SDK is already trying to reconnect"));

  using D = mqtt::DisconnectResultCode;
  // Only DISCONNECTED gives true; each case also has its own log line, checked after a Clear so
  // lines from earlier cases cannot match.
  const std::tuple<D, bool, const char*> disconnects[] = {
      {D::DISCONNECTED, true, "Successfully disconnected from broker"},
      {D::ALREADY_DISCONNECTED, false, "Already disconnected from broker"},
      {D::UNKNOWN_ERROR, false, "Failed to disconnect from broker"},
  };
  for (auto [code, result, line] : disconnects) {
    client->disconnectResult = code;
    capture.Clear();
    EXPECT_EQ(connector->disConnect(), result);
    EXPECT_TRUE(capture.Contains(line)) << line;
  }
  // Connect and disconnect results come back only as return values; none of them goes through the
  // status callback.
  EXPECT_TRUE(statuses.empty());
}

TEST_F(Connector, StateChangesDeliverTheirStatuses) {
  makeInitialised();
  using S = ConnectionState;
  using R = ConnectionStateChangeReason;
  // Each row gives a state, a reason, the single status the callback must receive (nullopt for
  // none) and a log line to find, where nullptr means no log record at all.
  const std::tuple<S, R, std::optional<ConnectionStatus>, const char*> cases[] = {
      {S::DISCONNECTED, R::LOST_CONNECTION, ConnectionStatus::Disconnected,
       "[CONNACK] Lost connection to the broker, SDK will initiate a reconnect"},
      {S::DISCONNECTED, R::SUCCESSFUL_DISCONNECT, std::nullopt, "[CONNACK] Successfully disconnected from broker"},
      {S::DISCONNECTED, R::CLAIMS_CHANGED, ConnectionStatus::DisconnectedDueToClaimsUpdate,
       "due to update of claims at the VC broker"},
      {S::DISCONNECTED, R::CONNECT_FAILED, ConnectionStatus::Error,
       "[CONNACK] Lost connection to the broker, connection failed"},
      {S::DISCONNECTED, R::CLIENT_ID_INVALID, ConnectionStatus::ClientIdInvalid, "needs to update client id"},
      {S::DISCONNECTED, R::AUTHENTICATION_ERROR, ConnectionStatus::AuthenticationError,
       "service needs to update SDK to latest version"},
      {S::DISCONNECTED, R::INVALID_PACKET, ConnectionStatus::Disconnected, "due to an invalid MQTT packet"},
      {S::CONNECTED, R::RECONNECTED, ConnectionStatus::Reconnected,
       "[CONNACK] The service is reconnected but needs to resubscribe"},
      {S::CONNECTED, R::CONNECTION_ESTABLISHED, std::nullopt, "[CONNACK] Successfully connected to the broker"},
      {S::CONNECTING, R::RECONNECTING, std::nullopt, nullptr},
      {S::DISCONNECTED, R::RECONNECTED, std::nullopt, nullptr},
  };
  for (auto [state, reason, status, line] : cases) {
    statuses.clear();
    capture.Clear();
    client->onState(state, reason);
    // The expectation is a vector of zero or one status, so a second delivery for one state change
    // would also fail.
    EXPECT_EQ(statuses, status ? std::vector{*status} : std::vector<ConnectionStatus>{}) << static_cast<int>(reason);
    if (line != nullptr) {
      EXPECT_TRUE(capture.Contains(line)) << line;
    } else {
      EXPECT_TRUE(capture.Records().empty());
    }
  }
}

// Registration is checked for the connection first and for the topic text second; neither refusal
// reaches the client's subscribe.
TEST_F(Connector, SubscriptionsAndTheirAcknowledgements) {
  makeInitialised();
  client->connected = false;
  EXPECT_FALSE(connector->registerTopic("jux/a"));
  EXPECT_TRUE(capture.Contains("The client is currently not connected"));
  client->connected = true;
  // The explicit length keeps the embedded NUL byte in the string, so the topic is seven bytes
  // long and is refused.
  EXPECT_FALSE(connector->registerTopic(std::string("jux/a\0b", 7)));
  EXPECT_TRUE(client->subscribed.empty());

  using C = mqtt::SubscribeResultCode;
  // A granted subscription reports Ok and a claims refusal reports NotAuthorized, both with msgId
  // -1; UNKNOWN_ERROR produces no acknowledgement.
  const std::pair<C, std::optional<AckStatus>> cases[] = {
      {C::GRANTED_QOS1, AckStatus::Ok},
      {C::CLAIMS_NOT_AUTHORIZED, AckStatus::NotAuthorized},
      {C::UNKNOWN_ERROR, std::nullopt},  // QoS 0 granted: a warning only
  };
  for (auto [code, status] : cases) {
    acks.clear();
    ASSERT_TRUE(connector->registerTopic("jux/a"));
    const int msgId = client->subscribed.back().msgId;
    client->onSuback(msgId, code);
    // After the first SUBACK the pending entry is gone, so the repeat delivers nothing and logs a
    // line ending in ": Not found".
    client->onSuback(msgId, code);  // a second answer finds nothing
    EXPECT_EQ(acks, (status ? std::vector<Ack>{{"jux/a", *status, -1}} : std::vector<Ack>{}));
  }
  EXPECT_TRUE(capture.Contains(": Not found"));

  // When the client itself refuses the subscribe, registerTopic returns false and logs the topic.
  client->acceptSubscribe = false;
  EXPECT_FALSE(connector->registerTopic("jux/b"));
  EXPECT_TRUE(capture.Contains("Failed to subscribe to jux/b"));
}

TEST_F(Connector, UnsubscriptionsAndTheirAcknowledgements) {
  makeInitialised();
  // A topic with an embedded NUL is refused before the client is asked to unsubscribe.
  EXPECT_FALSE(connector->unRegisterTopic(std::string("x/y\0z", 5)));
  EXPECT_TRUE(client->unsubscribed.empty());
  using C = mqtt::UnsubscribeResultCode;
  // NO_REASON_CODE_RECEIVED produces no acknowledgement; the other three codes each produce one
  // with msgId -1.
  const std::pair<C, std::optional<AckStatus>> cases[] = {
      {C::SUCCESS, AckStatus::Ok},
      {C::NO_SUB_EXISTED, AckStatus::NoSubscriptionExists},
      {C::UNKNOWN_ERROR, AckStatus::Error},
      {C::NO_REASON_CODE_RECEIVED, std::nullopt},
  };
  for (auto [code, status] : cases) {
    acks.clear();
    ASSERT_TRUE(connector->unRegisterTopic("x/y"));
    client->onUnsuback(client->unsubscribed.back().msgId, code);
    EXPECT_EQ(acks, (status ? std::vector<Ack>{{"x/y", *status, -1}} : std::vector<Ack>{}));
  }
  // While disconnected, unregistering fails and logs a failure line naming the topic.
  client->connected = false;
  EXPECT_FALSE(connector->unRegisterTopic("x/y"));
  EXPECT_TRUE(capture.Contains("Failure during un-subscription from x/y"));
}

TEST_F(Connector, TopicPrefixDecidesTheTypeUrl) {
  struct Case {
    std::string topic;
    std::string typeUrl;
    bool topicCheck;
    std::optional<std::string> sent;  // nothing: refused
  } cases[] = {
      {"someip/a", "ignored", true, "someip://"},
      {"jux/v1/vehicle/staticdata/vin", "jux.v0_0_2.String", true, "proto://jux.v0_0_2.String"},
      {"jux/v1/vehicle/staticdata/vin", "", true, std::nullopt},
      {"vcsystem/v1/bootstrapping/updateServerConnectionInfo", "", true, "custom://"},
      {"vcsystem/x", "a.B", true, "proto://a.B"},
      {"app-services/x", "", true, "custom://"},
      {"app-services/x", "a.B", true, "proto://a.B"},
      {"quzo/x", "a.B", true, "json://"},
      {"corvane/x", "a.B", true, "corvane://"},
      {"doip/x", "", true, "doip://"},
      {"other/x", "a.B", true, std::nullopt},
      {"Vcsystem/x", "", true, std::nullopt},
      {"response/svc02/jux/a", "", true, std::nullopt},
      {"other/x", "a.B", false, "someip://"},
  };
  for (const auto& c : cases) {
    // A fresh connector per row, because topicCheck is fixed when the connector is built.
    makeInitialised({"broker", 1999, c.topicCheck, true, false});
    for (bool viaRequest : {false, true}) {
      client->published.clear();
      // Both paths must pick the same type URL, and both return the message id the client assigned
      // to the PUBLISH.
      const int msgId = viaRequest ? connector->request(c.topic, "p", c.typeUrl, "", none)
                                   : connector->publish(c.topic, "p", c.typeUrl, "", none);
      if (!c.sent) {
        EXPECT_EQ(msgId, -1) << c.topic;
        EXPECT_TRUE(client->published.empty()) << c.topic;
        continue;
      }
      // Exactly one PUBLISH per call; a request's subscription goes through subscribe and does not
      // show up in published.
      ASSERT_EQ(client->published.size(), 1u) << c.topic;
      EXPECT_EQ(msgId, client->published[0].msgId);
      message::Envelope envelope = decodeEnvelope(client->published[0].payload);
      EXPECT_EQ(envelope.anyMessage.typeUrl, *c.sent) << c.topic;
      EXPECT_EQ(envelope.anyMessage.value, "p");
    }
  }
  // Set by the other/x row with topicCheck on; the later row with topicCheck off sends other/x and
  // gives no such line.
  EXPECT_TRUE(capture.Contains("Invalid topic: other/x"));
}

TEST_F(Connector, PublicationPropertiesAndRetainFlag) {
  makeInitialised();
  Options retained;
  retained.setRetainFlag(true);
  // Correlation data goes out as an MQTT property, and a plain publish carries no response topic.
  EXPECT_GT(connector->publish("vcsystem/a", "p", "", "corr", retained), 0);
  // Here the retained option still gives a PUBLISH without retain, and an empty correlation string
  // adds no correlation property at all.
  EXPECT_GT(connector->publish("jux/a", "p", "t", "", retained), 0);
  EXPECT_GT(connector->publish("vcsystem/a", "p", "", "", none), 0);
  ASSERT_EQ(client->published.size(), 3u);
  EXPECT_TRUE(client->published[0].retain);
  EXPECT_EQ(client->published[0].properties.correlationData(), "corr");
  EXPECT_FALSE(client->published[0].properties.responseTopic());
  EXPECT_FALSE(client->published[1].retain);
  EXPECT_FALSE(client->published[1].properties.correlationData());
  EXPECT_FALSE(client->published[2].retain);

  // A request carries the retain flag as given, and its response topic is response/ plus the
  // service id plus the request topic, for example response/svc01/vcsystem/r; it also subscribes
  // to that topic.
  EXPECT_GT(connector->request("vcsystem/r", "p", "", "c", retained), 0);
  EXPECT_TRUE(client->published.back().retain);
  EXPECT_EQ(client->published.back().properties.responseTopic(), "response/svc01/vcsystem/r");
  EXPECT_EQ(client->published.back().properties.correlationData(), "c");
  EXPECT_EQ(client->subscribed.back().topic, "response/svc01/vcsystem/r");
}

TEST_F(Connector, PublicationsThatCannotLeaveAreRefused) {
  makeInitialised();
  // 65535 characters of correlation data are accepted and 65536 are refused; both refusals and the
  // NUL-topic refusals publish nothing.
  const std::string longData(65536, 'c');
  EXPECT_GT(connector->publish("jux/a", "p", "t", std::string(65535, 'c'), none), 0);
  const size_t sent = client->published.size();
  EXPECT_EQ(connector->publish("jux/a", "p", "t", longData, none), -1);
  EXPECT_EQ(connector->request("jux/a", "p", "t", longData, none), -1);
  EXPECT_EQ(connector->publish(std::string("jux/a\0b", 7), "p", "t", "", none), -1);
  EXPECT_EQ(connector->request(std::string("jux/a\0b", 7), "p", "t", "", none), -1);
  EXPECT_EQ(client->published.size(), sent);

  // A PUBLISH the client refuses after assigning an id never gets a PUBACK.
  client->acceptPublish = false;
  EXPECT_EQ(connector->publish("jux/a", "p", "t", "", none), -1);
  EXPECT_TRUE(capture.Contains("Failed to publish to jux/a"));
  EXPECT_EQ(connector->request("jux/r", "p", "t", "", none), -1);
  // A late PUBACK and SUBACK for the refused publish and request find no pending entry, so no
  // acknowledgement reaches the program.
  client->onPuback(client->nextMsgId - 1, mqtt::PublishResultCode::SUCCESS);
  client->onSuback(client->subscribed.back().msgId, mqtt::SubscribeResultCode::GRANTED_QOS1);
  EXPECT_TRUE(acks.empty());

  // While disconnected, publish and request both answer -1 before anything is encoded or sent.
  client->connected = false;
  capture.Clear();
  EXPECT_EQ(connector->publish("jux/a", "p", "t", "", none), -1);
  EXPECT_EQ(connector->request("jux/a", "p", "t", "", none), -1);
  EXPECT_TRUE(capture.Contains("The client is currently not connected"));
}

// A refused request sends nothing: no subscription of its response topic is
// left behind (a message there would reach the program), and without that
// subscription it is not published (no answer could come).
TEST_F(Connector, ARefusedRequestSendsNothing) {
  // Unset fields default to topic checking on and the client accepting subscriptions.
  const struct {
    const char* name;
    std::string topic;
    bool topicCheck = true;
    bool acceptSubscribe = true;
  } cases[] = {
      {"outside the prefix table", "other/x"},
      {"empty", "", false},
      {"wildcard", "vcsystem/#"},
      {"response topic too long", "vcsystem/" + std::string(65535 - 9, 'a')},
      {"subscription refused", "vcsystem/r", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row builds a new connector, so the subscribed and published counts are zero unless this
    // row's request sent something.
    makeInitialised({"broker", 1999, c.topicCheck, true, false});
    client->acceptSubscribe = c.acceptSubscribe;
    EXPECT_EQ(connector->request(c.topic, "p", "", "", none), -1);
    EXPECT_EQ(client->subscribed.size(), 0u);
    EXPECT_EQ(client->published.size(), 0u);
  }
  // The refused subscription is logged with sub_result=false and messageId=-1, showing that
  // nothing was published after it.
  EXPECT_TRUE(capture.Contains("Failure on request for vcsystem/r: sub_result=false, messageId=-1"));
}

TEST_F(Connector, PublicationAcknowledgementsAreMapped) {
  makeInitialised();
  using C = mqtt::PublishResultCode;
  const std::pair<C, AckStatus> cases[] = {
      {C::SUCCESS, AckStatus::Ok},
      {C::NO_MATCHING_SUBS, AckStatus::NoSubscriptionExists},
      {C::CLAIMS_NOT_AUTHORIZED, AckStatus::NotAuthorized},
      {C::INVALID_PAYLOAD, AckStatus::PublishedInvalidPayload},
      {C::UNKNOWN_ERROR, AckStatus::Error},
  };
  for (auto [code, status] : cases) {
    acks.clear();
    // The acknowledgement carries the PUBLISH's message id; the repeated PUBACK finds no pending
    // entry, so exactly one acknowledgement remains.
    const int msgId = connector->publish("quzo/a", "{}", "", "", none);
    client->onPuback(msgId, code);
    client->onPuback(msgId, code);
    EXPECT_EQ(acks, (std::vector<Ack>{{"quzo/a", status, msgId}}));
  }
}

// Outgoing key-values are grouped by kind: bools, then bytes, then strings, then uint32, uint64,
// sint32 and sint64. The bool with an empty key is dropped, the same key x is kept once per kind,
// and traceparent travels as an ordinary string pair.
TEST_F(Connector, OptionsTravelKindByKind) {
  makeInitialised();
  Options options;
  options.addStringOption("b", "s");
  options.addSInt64Option("i64", -1);
  options.addBoolOption("a", true);
  options.addStringOption("traceparent", "00-abc");
  options.addBoolOption("x", false);
  options.addStringOption("x", "y");
  options.addUInt64Option("zero", 0);
  options.addBytesOption("by", {1});
  options.addUInt32Option("u32", 3);
  options.addSInt32Option("i32", -3);
  options.addBoolOption("", true);
  connector->publish("vcsystem/test", "", "", "", options);
  message::Envelope envelope = decodeEnvelope(client->published.at(0).payload);
  std::vector<std::string> keys;
  for (const auto& pair : envelope.keyValues) keys.push_back(pair.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "x", "by", "b", "traceparent", "x", "u32", "zero", "i32", "i64"}));
  // Index 5 is the string x and index 9 the sint64 i64, which confirms each pair keeps the value
  // of its own kind.
  EXPECT_EQ(envelope.keyValues[5].stringValue, "y");
  EXPECT_EQ(envelope.keyValues[9].sint64Value, -1);
}

TEST_F(Connector, WireBytesOfAPublication) {
  makeInitialised();
  Options options;
  options.addBoolOption("f", true);
  connector->publish("vcsystem/test", std::string("\x01\x02", 2), "", "", options);
  const std::string expected("\x22\x05\x0A\x01\x66\x50\x01\x1A\x0F\x0A\x09" "custom://" "\x12\x02\x01\x02", 24);
  EXPECT_EQ(client->published.at(0).payload, expected);
}

// Each test starts with one request on jux/req, which produced one PUBLISH (msgId) and one
// subscription to its response topic (subId); the program gets one acknowledgement only once both
// answers have arrived.
class Requests : public Connector {
 protected:
  void SetUp() override {
    Connector::SetUp();
    makeInitialised();
    msgId = connector->request("jux/req", "p", "t", "", none);
    ASSERT_GT(msgId, 0);
    subId = client->subscribed.back().msgId;
  }
  int msgId = 0;
  int subId = 0;
};

// When the SUBACK comes first, the acknowledgement is sent with the PUBACK and names the request
// topic and the PUBLISH's message id.
TEST_F(Requests, SubackFirstReportsTheRequestTopicWithTheMessageId) {
  client->onSuback(subId, mqtt::SubscribeResultCode::GRANTED_QOS1);
  EXPECT_TRUE(acks.empty());
  client->onPuback(msgId, mqtt::PublishResultCode::SUCCESS);
  EXPECT_EQ(acks, (std::vector<Ack>{{"jux/req", AckStatus::Ok, msgId}}));
}

// When the PUBACK comes first, the acknowledgement is sent with the SUBACK and names the response
// topic with -1, so the answer that arrives last decides both fields.
TEST_F(Requests, PubackFirstReportsTheResponseTopicWithMinusOne) {
  client->onPuback(msgId, mqtt::PublishResultCode::SUCCESS);
  EXPECT_TRUE(acks.empty());
  client->onSuback(subId, mqtt::SubscribeResultCode::GRANTED_QOS1);
  EXPECT_EQ(acks, (std::vector<Ack>{{"response/svc01/jux/req", AckStatus::Ok, -1}}));
}

TEST_F(Requests, AFailedHalfIsReportedAtOnceAndTheOtherDropped) {
  // A failed half is reported at once with its own topic and id; the successful PUBACK that
  // follows adds nothing.
  client->onSuback(subId, mqtt::SubscribeResultCode::CLAIMS_NOT_AUTHORIZED);
  client->onPuback(msgId, mqtt::PublishResultCode::SUCCESS);
  EXPECT_EQ(acks, (std::vector<Ack>{{"response/svc01/jux/req", AckStatus::NotAuthorized, -1}}));
  acks.clear();
  const int second = connector->request("jux/req", "p", "t", "", none);
  // The same rule from the other side: the failed PUBACK is reported under the request topic with
  // its message id, and the later granted SUBACK is dropped.
  client->onPuback(second, mqtt::PublishResultCode::NO_MATCHING_SUBS);
  client->onSuback(client->subscribed.back().msgId, mqtt::SubscribeResultCode::GRANTED_QOS1);
  EXPECT_EQ(acks, (std::vector<Ack>{{"jux/req", AckStatus::NoSubscriptionExists, second}}));
}

TEST_F(Requests, ASecondRequestOnTheTopicSharesTheFirstOnesAcknowledgement) {
  // The second request's own PUBLISH and subscription are acknowledged through the first request's
  // entry, so four answers give one acknowledgement with the first message id.
  const int second = connector->request("jux/req", "p", "t", "", none);
  const int secondSub = client->subscribed.back().msgId;
  client->onSuback(subId, mqtt::SubscribeResultCode::GRANTED_QOS1);
  client->onSuback(secondSub, mqtt::SubscribeResultCode::GRANTED_QOS1);
  client->onPuback(msgId, mqtt::PublishResultCode::SUCCESS);
  client->onPuback(second, mqtt::PublishResultCode::SUCCESS);
  EXPECT_EQ(acks, (std::vector<Ack>{{"jux/req", AckStatus::Ok, msgId}}));
}

TEST_F(Connector, ReceivedPayloadsAndTheirMetadata) {
  makeInitialised();
  struct Case {
    std::string topic;
    std::string wire;
    PayloadStatus status;
    std::string deliveredTopic, payload, typeUrl, traceParent;
  } cases[] = {
      {"jux/a", envelopeWith("proto://jux.v0_0_2.String", "v"), PayloadStatus::Ok, "jux/a", "v", "jux.v0_0_2.String",
       ""},
      {"jux/a", envelopeWith("custom://", "v"), PayloadStatus::Ok, "jux/a", "v", "", ""},
      {"jux/a", envelopeWith("a:bcd", "v"), PayloadStatus::Ok, "jux/a", "v", "d", ""},
      {"jux/a", envelopeWith("", "", {message::KeyValue("k", true)}), PayloadStatus::Ok, "jux/a", "", "", ""},
      {"jux/a", "", PayloadStatus::Ok, "jux/a", "", "", ""},
      {"jux/a", envelopeWith("nocolon", "v", {message::KeyValue("traceparent", "tp")}),
       PayloadStatus::ReceivedInvalidPayload, "jux/a", "", "", "tp"},
      {"jux/a", envelopeWith("a:/", "v"), PayloadStatus::ReceivedInvalidPayload, "jux/a", "", "", ""},
      {"jux/a", std::string("\x1A\x03\x12\x01\x07", 5), PayloadStatus::ReceivedInvalidPayload, "jux/a", "", "", ""},
      {"jux/a", std::string("\x1A\x7F", 2), PayloadStatus::ReceivedInvalidPayload, "jux/a", "", "", ""},
      {"jux/a",
       envelopeWith("proto://T", "v",
                    {message::KeyValue("traceparent", "first"), message::KeyValue("traceparent", "last")}),
       PayloadStatus::Ok, "jux/a", "v", "T", "last"},
      {"response/svc01/jux/req", envelopeWith("proto://T", "r"), PayloadStatus::Ok, "jux/req", "r", "T", ""},
      {"response/svc02/jux/req", envelopeWith("proto://T", "r"), PayloadStatus::Ok, "response/svc02/jux/req", "r",
       "T", ""},
      {"vcsystem/version", encode(message::Version(3, 0, 2)), PayloadStatus::Ok, "vcsystem/version", "3.0.2", "", ""},
      {"vcsystem/version", encode(message::Version(0, 0, 0)), PayloadStatus::ReceivedInvalidPayload,
       "vcsystem/version", "", "", ""},
      {"vcsystem/version", std::string("\x08", 1) + std::string("\x80\x80\x80\x80\x10", 5),
       PayloadStatus::ReceivedInvalidPayload, "vcsystem/version", "", "", ""},
  };
  for (const auto& c : cases) {
    payloads.clear();
    // The correlation data and response topic come from the MQTT properties and are passed through
    // unchanged for every row, invalid ones included.
    client->onMessage(c.topic, c.wire, "corr", "resp/topic");
    ASSERT_EQ(payloads.size(), 1u) << c.topic;
    const Payload& got = payloads[0];
    EXPECT_EQ(got.topic, c.deliveredTopic);
    EXPECT_EQ(got.status, c.status) << c.topic << " " << c.typeUrl;
    EXPECT_EQ(got.payload, c.payload);
    EXPECT_EQ(got.metadata.typeUrl, c.typeUrl);
    EXPECT_EQ(got.metadata.correlationData, "corr");
    EXPECT_EQ(got.metadata.responseTopic, "resp/topic");
    EXPECT_EQ(got.metadata.traceParent, c.traceParent);
  }
  EXPECT_TRUE(capture.Contains("[ONMESSAGE] Received invalid envelope message"));
  EXPECT_TRUE(capture.Contains("[ONMESSAGE] Received invalid typeURL"));
  EXPECT_TRUE(capture.Contains("Invalid version format for vcsystem/version"));
}

// With enableLogging off from the start, the connector writes no lines at all, yet the status and
// acknowledgement callbacks still fire.
TEST_F(Connector, LogSwitchSilencesLinesButNotCallbacks) {
  makeInitialised({"broker", 1999, true, false, false});
  capture.Clear();
  // With logging on, this refused publish would log an Invalid topic line.
  connector->publish("other/x", "p", "", "", none);
  client->onState(ConnectionState::DISCONNECTED, ConnectionStateChangeReason::LOST_CONNECTION);
  ASSERT_TRUE(connector->registerTopic("jux/a"));
  client->onSuback(client->subscribed.back().msgId, mqtt::SubscribeResultCode::GRANTED_QOS1);
  EXPECT_TRUE(capture.Records().empty());
  EXPECT_EQ(statuses.size(), 1u);
  EXPECT_EQ(acks.size(), 1u);
  // The MQTT client's own lines follow the same switch.
  EXPECT_FALSE(client->logging);
  // logConfigure switches the connector's own lines and the client's logging together, in both
  // directions.
  connector->logConfigure(true);
  EXPECT_TRUE(client->logging);
  connector->publish("other/x", "p", "", "", none);
  EXPECT_TRUE(capture.Contains("Invalid topic: other/x"));
  connector->logConfigure(false);
  EXPECT_FALSE(client->logging);
}

// The connector deinitialises its client exactly once when destroyed; the extra shared_ptr keeps
// the fake alive for the check after the connector is gone.
TEST_F(Connector, DestructionStopsTheClientFirst) {
  makeInitialised();
  auto fake = client;
  connector.reset();
  EXPECT_EQ(fake->deinitCalls, 1);
}

}  // namespace
}  // namespace fennic::clsdk
