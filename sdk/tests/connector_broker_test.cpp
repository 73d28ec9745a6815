// Connections against the real broker, read by independent peers
// (mosquitto_sub and mosquitto_pub) where the bytes on the wire matter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "ara/log/logging.h"
#include "clsdk/logging_if.h"
#include "clsdk/status.h"
#include "sdk/src/connector/vehicle_connector_impl.h"
#include "sdk/src/mqtt/mosquitto_client.h"
#include "sdk/tests/support/event_log.h"
#include "sim/broker/test_broker.h"

namespace fennic::clsdk {
namespace {

using namespace std::chrono_literals;

// One payload callback's arguments, copied so they outlive the call.
struct Received {
  std::string topic;
  PayloadStatus status;
  std::string payload;
  Metadata metadata;
};

// One acknowledgement; for subscriptions and unsubscriptions msgId is -1, as the tests below
// expect.
struct Acked {
  std::string topic;
  AckStatus status;
  int msgId;
};

// Keeps reconnect tests short: the first retry comes at once, every later one after 100 ms, and
// delayStep is set to 10 ms.
mqtt::MosquittoClient::Timing fastTiming() {
  mqtt::MosquittoClient::Timing timing;
  for (auto& delay : timing.reconnectDelays) delay = 100ms;
  timing.reconnectDelays[0] = 0ms;
  timing.delayStep = 10ms;
  return timing;
}

// A connection whose callbacks are recorded.
struct Connection {
  // The callbacks run on the connector's network thread and record into the event logs that tests
  // wait on.
  Connection(const std::string& id, int port, bool topicCheck = true)
      : impl(std::make_unique<VehicleConnectorImpl>(std::make_shared<mqtt::MosquittoClient>(fastTiming()), id,
                                                    config::SDKConfig{"127.0.0.1", port, topicCheck, true, false})) {
    impl->init([this](const std::string& t, PayloadStatus s, const std::string& p,
                      const Metadata& m) {
                 // The hook runs before the event is logged, so a test that has seen the event
                 // knows the hook has already run.
                 if (onPayload) onPayload(t, m);
                 received.push({t, s, p, m});
               },
               [this](const std::string& t, AckStatus s, int messageId) { acks.push({t, s, messageId}); },
               [this](ConnectionStatus s) {
                 if (onStatus) onStatus(s);
                 statuses.push(s);
               });
  }

  // Counting the acknowledgements first means that waiting for one more waits for this
  // registration's, not an earlier one.
  bool subscribe(const std::string& topic) {
    const size_t before = acks.snapshot().size();
    return impl->registerTopic(topic) && acks.waitForCount(before + 1);
  }
  // The status of the acknowledgement of a publication, once it came.
  std::optional<AckStatus> acked(int msgId) {
    // waitFor only says whether a match came, so the snapshot is searched again for its status;
    // nullopt means none came in time.
    if (!acks.waitFor([&](const Acked& a) { return a.msgId == msgId; })) return std::nullopt;
    for (const auto& a : acks.snapshot()) {
      if (a.msgId == msgId) return a.status;
    }
    return std::nullopt;
  }
  // A missing acknowledgement compares unequal to Ok, so a timeout reads as false.
  bool ackedOk(int msgId) { return acked(msgId) == AckStatus::Ok; }
  // Returns the first payload on the topic; a later one on the same topic stays unseen, which the
  // retained-message check below depends on.
  std::optional<Received> receivedOn(const std::string& topic) {
    if (!received.waitFor([&](const Received& r) { return r.topic == topic; })) return std::nullopt;
    for (const auto& r : received.snapshot()) {
      if (r.topic == topic) return r;
    }
    return std::nullopt;
  }

  testsupport::EventLog<Received> received;
  testsupport::EventLog<Acked> acks;
  testsupport::EventLog<ConnectionStatus> statuses;
  std::function<void(ConnectionStatus)> onStatus;
  std::function<void(const std::string&, const Metadata&)> onPayload;
  // Last: its network thread, which feeds everything above, stops first.
  std::unique_ptr<VehicleConnectorImpl> impl;
};

// Output of a command run to its end (the peers here end by themselves).
std::string run(const std::string& command) {
  // popen reads only the command's standard output; an empty string comes back when the shell
  // cannot be started. pclose waits for the command to exit, and its exit status is ignored.
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class ConnectorBroker : public ::testing::Test {
 protected:
  // A failed broker start is a fatal failure that ends the test before its body runs.
  void SetUp() override {
    InitIF();
    ASSERT_NO_FATAL_FAILURE(startBroker({}));
  }
  void TearDown() override { DeInitIF(); }

  // The old broker is dropped first, so a new one may take its port; broker stays empty when the
  // start fails.
  void startBroker(const sim::TestBrokerOptions& options) {
    broker.reset();
    auto started = sim::TestBroker::start(options);
    ASSERT_TRUE(started) << "mosquitto did not start";
    broker.emplace(std::move(*started));
  }

  // EXPECT, not ASSERT, because this helper returns a value; a connection whose connect failed is
  // still returned.
  std::unique_ptr<Connection> connected(const std::string& id, bool topicCheck = true) {
    auto connection = std::make_unique<Connection>(id, broker->port(), topicCheck);
    EXPECT_EQ(connection->impl->connect(), ConnectionStatus::Ok);
    return connection;
  }

  // Hex of the first message on `topic` as an outside subscriber sees it.
  std::string subscriberHex(const std::string& topic) {
    // -C 1 stops after one message, -W 10 gives up after ten seconds, and -F %x prints the payload
    // in hex; a timeout yields an empty string.
    return run("mosquitto_sub -h 127.0.0.1 -p " + std::to_string(broker->port()) + " -V mqttv5 -t '" + topic +
               "' -C 1 -W 10 -F %x");
  }

  // Publishes raw bytes as an outside client.
  void rawPublish(const std::string& topic, const std::string& bytes) {
    // The process id in the file name keeps parallel test processes apart, and -f sends the file's
    // bytes as the payload, so NUL bytes get through the shell unharmed.
    const std::string file = ::testing::TempDir() + "raw_payload_" + std::to_string(getpid());
    std::ofstream(file, std::ios::binary) << bytes;
    run("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker->port()) + " -V mqttv5 -q 1 -t '" + topic +
        "' -f " + file);
    std::remove(file.c_str());
  }

  // Records log output for the Contains checks in AFailedConnectReconnectsInTheBackground.
  ara::log::testing::CaptureRecords capture;
  std::optional<sim::TestBroker> broker;
  // Options with nothing set, for plain publications.
  Options none;
};

TEST_F(ConnectorBroker, EnvelopeBytesAsAnOutsideSubscriberReadsThem) {
  auto publisher = connected("wire-pub");
  Options options;
  options.addBoolOption("f", true);
  options.setRetainFlag(true);  // retained, so the subscriber started later still reads it
  // Nobody subscribes yet: the broker says so in its PUBACK.
  EXPECT_EQ(publisher->acked(publisher->impl->publish("vcsystem/test", std::string("\x01\x02", 2), "", "", options)),
            AckStatus::NoSubscriptionExists);
  EXPECT_EQ(subscriberHex("vcsystem/test"), "2205" "0a0166" "5001" "1a0f" "0a09637573746f6d3a2f2f" "12020102\n");

  // Kinds in fixed order whatever the order of adding: bool, bytes, string,
  // uint32, uint64, sint32, sint64; a zero value travels as its key alone.
  Options mixed;
  mixed.addSInt64Option("g", -1);
  mixed.addStringOption("s", "t");
  mixed.addUInt64Option("z", 0);
  mixed.addBoolOption("a", true);
  mixed.setRetainFlag(true);
  // Any acknowledgement passes here, since with nobody subscribed its status cannot be expected to
  // be Ok.
  EXPECT_TRUE(publisher->acked(publisher->impl->publish("vcsystem/mixed", "", "x.Y", "", mixed)));
  EXPECT_EQ(subscriberHex("vcsystem/mixed"),
            "2205" "0a0161" "5001"      // a = true
            "2206" "0a0173" "720174"    // s = "t"
            "2203" "0a017a"             // z = 0: key only
            "2206" "0a0167" "900101"    // g = -1, zigzag
            "1a0d" "0a0b70726f746f3a2f2f782e59\n");  // proto://x.Y
}

// vcsystem/ takes an empty type URL, jux/ needs one, and any other prefix is refused with -1
// before anything is sent.
TEST_F(ConnectorBroker, PrefixRulesRetainAndSubscriptionAcknowledgements) {
  auto publisher = connected("rules-pub");
  Options retained;
  retained.setRetainFlag(true);
  ASSERT_TRUE(publisher->acked(publisher->impl->publish("vcsystem/r", "v", "", "", retained)));
  ASSERT_TRUE(publisher->acked(publisher->impl->publish("jux/r", "j", "t.T", "", retained)));
  EXPECT_EQ(publisher->impl->publish("other/r", "o", "t.T", "", none), -1);
  EXPECT_EQ(publisher->impl->publish("jux/r", "j", "", "", none), -1);

  // Subscribing after both retained publications lets the broker deliver what it kept.
  auto receiver = connected("rules-rcv");
  ASSERT_TRUE(receiver->subscribe("vcsystem/r"));
  ASSERT_TRUE(receiver->subscribe("jux/r"));
  // A subscription's acknowledgement carries status Ok and msgId -1.
  EXPECT_EQ(receiver->acks.snapshot()[0].status, AckStatus::Ok);
  EXPECT_EQ(receiver->acks.snapshot()[0].msgId, -1);
  auto retainedMessage = receiver->receivedOn("vcsystem/r");
  ASSERT_TRUE(retainedMessage);
  EXPECT_EQ(retainedMessage->payload, "v");
  EXPECT_EQ(retainedMessage->metadata.typeUrl, "");  // custom://

  // The broker sends a retained message right after the subscription's
  // acknowledgement, ahead of anything published later on the same topic: the
  // first jux/ message the receiver gets must be the live one.
  ASSERT_TRUE(publisher->ackedOk(publisher->impl->publish("jux/r", "j2", "t.T", "", none)));
  auto live = receiver->receivedOn("jux/r");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->payload, "j2") << "jux/ publications must not be retained";
  EXPECT_EQ(live->metadata.typeUrl, "t.T");

  // Unregistering a filter never subscribed still returns true; the broker's answer,
  // NoSubscriptionExists, arrives through the acknowledgement callback.
  ASSERT_TRUE(receiver->impl->unRegisterTopic("never/subscribed"));
  EXPECT_TRUE(receiver->acks.waitFor([](const Acked& a) {
    return a.topic == "never/subscribed" && a.status == AckStatus::NoSubscriptionExists && a.msgId == -1;
  }));
}

// The server is made without the prefix check so it can publish on a response topic, which the
// client's check refuses at the end of the test.
TEST_F(ConnectorBroker, RequestAndResponse) {
  testsupport::EventLog<int> answers;  // before the server, whose network thread writes it
  auto server = connected("echo-server", false);  // answers on response topics
  ASSERT_TRUE(server->subscribe("app-services/echo"));
  // Answered from inside the payload callback, on the network thread.
  server->onPayload = [&](const std::string& topic, const Metadata& m) {
    // The publish result is logged so the test can check that the answer was accepted.
    if (topic == "app-services/echo") answers.push(server->impl->publish(m.responseTopic, "pong", "", m.correlationData, none));
  };
  auto client = connected("echo-client");
  Options traced;
  traced.addStringOption("traceparent", "00-trace");
  const int msgId = client->impl->request("app-services/echo", "ping", "echo.Ping", "corr-1", traced);
  ASSERT_GT(msgId, 0);

  auto request = server->receivedOn("app-services/echo");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->payload, "ping");
  EXPECT_EQ(request->metadata.typeUrl, "echo.Ping");
  EXPECT_EQ(request->metadata.correlationData, "corr-1");
  // The response topic is response/<client id>/<request topic>.
  EXPECT_EQ(request->metadata.responseTopic, "response/echo-client/app-services/echo");
  EXPECT_EQ(request->metadata.traceParent, "00-trace");
  ASSERT_TRUE(answers.waitForCount(1));
  ASSERT_GT(answers.snapshot()[0], 0);

  // The answer arrives on the response topic but is reported under the request's topic, with the
  // correlation data carried back.
  auto response = client->receivedOn("app-services/echo");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->payload, "pong");
  EXPECT_EQ(response->metadata.correlationData, "corr-1");
  EXPECT_EQ(response->metadata.typeUrl, "");  // someip://
  // The pause gives a second acknowledgement time to arrive, so counting exactly one means
  // something; either the request's acknowledgement or the response topic's subscription
  // acknowledgement may be the one.
  std::this_thread::sleep_for(200ms);
  const auto acks = client->acks.snapshot();
  ASSERT_EQ(acks.size(), 1u) << "one acknowledgement per request";
  EXPECT_EQ(acks[0].status, AckStatus::Ok);
  EXPECT_TRUE((acks[0].topic == "app-services/echo" && acks[0].msgId == msgId) ||
              (acks[0].topic == "response/echo-client/app-services/echo" && acks[0].msgId == -1));

  // With the prefix check on, a response topic is no topic to publish on.
  EXPECT_EQ(client->impl->publish(request->metadata.responseTopic, "x", "", "", none), -1);
}

TEST_F(ConnectorBroker, PayloadsFromAnOutsidePublisher) {
  auto receiver = connected("raw-rcv");
  const std::pair<std::string, std::string> envelopes[] = {
      {"jux/proto", std::string("\x1a\x0b\x0a\x09proto://T", 13)},
      {"jux/custom", std::string("\x1a\x0b\x0a\x09" "custom://", 13)},
      {"jux/nocolon", std::string("\x1a\x04\x0a\x02xy", 6)},
      {"jux/garbage", std::string("\x1a\x7f\x0a", 3)},
  };
  ASSERT_TRUE(receiver->subscribe("jux/#"));
  ASSERT_TRUE(receiver->subscribe("vcsystem/version"));
  for (const auto& [topic, bytes] : envelopes) rawPublish(topic, bytes);
  // The bytes of Codec.VersionMessage; the connector reports them as the text 3.0.2.
  rawPublish("vcsystem/version", std::string("\x08\x03\x18\x02", 4));

  const std::tuple<std::string, PayloadStatus, std::string, std::string> expected[] = {
      {"jux/proto", PayloadStatus::Ok, "", "T"},
      {"jux/custom", PayloadStatus::Ok, "", ""},
      {"jux/nocolon", PayloadStatus::ReceivedInvalidPayload, "", ""},
      {"jux/garbage", PayloadStatus::ReceivedInvalidPayload, "", ""},
      {"vcsystem/version", PayloadStatus::Ok, "3.0.2", ""},
  };
  // Each mosquitto_pub has run to its end before these waits, and receivedOn matches by topic, so
  // arrival order does not matter.
  for (const auto& [topic, status, payload, typeUrl] : expected) {
    auto got = receiver->receivedOn(topic);
    ASSERT_TRUE(got) << topic;
    EXPECT_EQ(got->status, status) << topic;
    EXPECT_EQ(got->payload, payload) << topic;
    EXPECT_EQ(got->metadata.typeUrl, typeUrl) << topic;
  }
}

// The hook registers the topic again on Reconnected, and the acknowledgement of that registration
// is the second one awaited below.
TEST_F(ConnectorBroker, BrokerRestartIsReportedAndTopicsAreRegisteredAgain) {
  auto receiver = connected("restart-rcv");
  // What a program does on Reconnected: register its topics again.
  receiver->onStatus = [&](ConnectionStatus s) {
    if (s == ConnectionStatus::Reconnected) receiver->impl->registerTopic("jux/after");
  };
  ASSERT_TRUE(receiver->subscribe("jux/after"));

  broker->stop();
  ASSERT_TRUE(receiver->statuses.waitFor([](ConnectionStatus s) { return s == ConnectionStatus::Disconnected; }));
  // While disconnected, publish and request return -1 at once.
  EXPECT_EQ(receiver->impl->publish("jux/after", "lost", "t.T", "", none), -1);
  EXPECT_EQ(receiver->impl->request("jux/after", "lost", "t.T", "", none), -1);
  ASSERT_TRUE(broker->restart());
  ASSERT_TRUE(receiver->statuses.waitFor([](ConnectionStatus s) { return s == ConnectionStatus::Reconnected; }, 20s));
  // A successful connect does not go through the status callback, so Disconnected is the first
  // status recorded.
  EXPECT_EQ(receiver->statuses.snapshot().front(), ConnectionStatus::Disconnected);
  ASSERT_TRUE(receiver->acks.waitForCount(2));  // the SUBACK of the new registration

  auto publisher = connected("restart-pub");
  ASSERT_TRUE(publisher->ackedOk(publisher->impl->publish("jux/after", "again", "t.T", "", none)));
  auto got = receiver->receivedOn("jux/after");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "again");
}

// broker.reset stops the broker from SetUp, and the free port chosen has nobody listening until
// startBroker(later) runs.
TEST_F(ConnectorBroker, AFailedConnectReconnectsInTheBackground) {
  sim::TestBrokerOptions later;
  later.port = sim::freeLoopbackPort();
  broker.reset();  // nothing listens on the port yet
  auto connection = std::make_unique<Connection>("early-svc", later.port);
  EXPECT_EQ(connection->impl->connect(), ConnectionStatus::Error);
  EXPECT_TRUE(capture.Contains("Connect operation result: CONNECTION REFUSED, SDK will try to reconnect"));
  // A second connect during the background retries fails without starting another attempt, as the
  // log line shows.
  EXPECT_EQ(connection->impl->connect(), ConnectionStatus::Error);
  EXPECT_TRUE(capture.Contains("SDK is already trying to reconnect"));
  ASSERT_NO_FATAL_FAILURE(startBroker(later));
  EXPECT_TRUE(
      connection->statuses.waitFor([](ConnectionStatus s) { return s == ConnectionStatus::Reconnected; }, 20s));
  EXPECT_TRUE(connection->subscribe("jux/early"));
}

// The broker is started with a kick topic; after the client's id is published there, the client
// must report DisconnectedDueToClaimsUpdate first and then reconnect on its own.
TEST_F(ConnectorBroker, ClaimsUpdateDisconnectsAndReconnects) {
  sim::TestBrokerOptions options;
  options.kickTopic = "admin/kick";
  ASSERT_NO_FATAL_FAILURE(startBroker(options));
  ASSERT_TRUE(broker);
  auto victim = connected("kicked-svc");
  rawPublish("admin/kick", "kicked-svc");
  ASSERT_TRUE(victim->statuses.waitFor([](ConnectionStatus s) { return s == ConnectionStatus::Reconnected; }, 20s));
  EXPECT_EQ(victim->statuses.snapshot().front(), ConnectionStatus::DisconnectedDueToClaimsUpdate);
}

}  // namespace
}  // namespace fennic::clsdk
