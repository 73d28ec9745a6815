// The cloud connector client against the simulated cloud connector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "sim/cloud_connector/cloud_connector.h"
#include "sim/health_connector/health_connector.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/connectors/start/cloud_connector_task.h"
#include "updater/engine/connectors/testing/connector_harness.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::eventually;
using sim::CloudConnector;
using updater::log::Level;

// Fixture shared by every test. SetUp starts the simulated peer. startClient spawns the connect
// task on the harness with the harness's options. expectRegistration checks that a given stream
// began with the QVNotify registration. The log capture is declared first, so it is live before
// the peer or the client writes anything.
class CloudConnectorTest : public ::testing::Test {
 protected:
  // Binding to port 0 lets the system pick a free port; address() then reports the real one, which
  // every test dials.
  void SetUp() override { ASSERT_TRUE(peer_.start("127.0.0.1:0")); }

  void startClient() { startClient("http://" + peer_.address()); }
  void startClient(const std::string& endpoint) {
    // The options and the endpoint are copied into the lambda, so the spawned task owns its own
    // values rather than referring to this call's locals.
    auto options = harness_.options();
    harness_.spawn([this, endpoint, options]() {
      return updater::trigger::start::connect_cloud_connector_to(harness_.transport(), endpoint, harness_.check(),
                                                                 options);
    });
  }
  // The stream index counts every stream the peer has accepted since it started, across
  // reconnects. Stream 0 is the first connection, and before + 7 is the eighth stream of a later
  // client.
  void expectRegistration(std::size_t stream) {
    ASSERT_TRUE(peer_.waitForMessages(stream, 1, 10s)) << stream;
    const auto first = peer_.received(stream).front();
    ASSERT_TRUE(first.has_cmdregisterreq());
    EXPECT_EQ(first.cmdregisterreq().command_name(), "QVNotify");
    EXPECT_EQ(first.cmdregisterreq().client_id(), "%container_update");
  }

  updater::log::CaptureLog log_;
  CloudConnector peer_;
  connectors::testing::ConnectorHarness harness_;
};

// One trigger can be pending at a time. A second command while the first is untaken is dropped
// with a log line, and it does not queue a second check.
TEST_F(CloudConnectorTest, ACommandBecomesACheckTriggerAndASecondOneFindsTheChannelFull) {
  startClient();
  ASSERT_NO_FATAL_FAILURE(expectRegistration(0));
  ASSERT_TRUE(log_.waitFor("Cloud Connector register response QVNotify, OkSubscribed"));
  EXPECT_TRUE(log_.contains("Connected to Cloud Connector"));

  ASSERT_TRUE(peer_.sendCommand("hi", "m7"));
  ASSERT_TRUE(eventually([&] { return log_.contains("notification payload : hi"); }));
  // The payload "hi" is also logged as its byte values in decimal, 104 and 105.
  EXPECT_TRUE(log_.contains("Notification : QVNotify, m7, [104, 105]"));
  // The engine is busy: the trigger is still pending when the next command comes.
  ASSERT_TRUE(peer_.sendCommand("again"));
  ASSERT_TRUE(log_.waitFor("Channel is full for cloud_connector."));
  // Exactly one check was queued across both commands, so the second take finds nothing.
  EXPECT_EQ(harness_.takeCheck(), "CloudConnector");
  EXPECT_EQ(harness_.takeCheck(), std::nullopt);
  // The updater never answers a command.
  EXPECT_EQ(peer_.received(0).size(), 1u);
}

TEST_F(CloudConnectorTest, CommandsBeforeTheRegistrationAnswerAreSkipped) {
  // With a silent answer, the peer never replies to the registration, so the client stays waiting
  // for it.
  peer_.setAnswer({CloudConnector::AnswerKind::Silent});
  startClient();
  ASSERT_NO_FATAL_FAILURE(expectRegistration(0));
  ASSERT_TRUE(peer_.sendCommand("early"));
  ASSERT_TRUE(log_.waitFor("Received no Register Response but tolv_command_name: \"QVNotify\" tolv_message_id: \"m1\" "
                           "payload: \"early\""));
  // The early command is only logged; it queues no check.
  EXPECT_EQ(harness_.takeCheck(), std::nullopt);

  ASSERT_TRUE(peer_.send(CloudConnector::registrationAnswer(1, "QVNotify")));
  ASSERT_TRUE(log_.waitFor("Cloud Connector register response QVNotify, OkSubscribed"));
  ASSERT_TRUE(peer_.sendCommand("late"));
  ASSERT_TRUE(eventually([&] { return harness_.takeCheck() == std::optional<std::string>("CloudConnector"); }));
}

TEST_F(CloudConnectorTest, AnEnvelopeWithoutMessageCountsAsRegistrationAndIsIgnoredAfterwards) {
  // The peer answers the registration with an envelope that carries no message, and the client
  // accepts that as registered.
  peer_.setAnswer({CloudConnector::AnswerKind::EmptyEnvelope});
  startClient();
  ASSERT_NO_FATAL_FAILURE(expectRegistration(0));
  // Field 3 alone is no message this side knows.
  ASSERT_TRUE(peer_.send(CloudConnector::unknownEnvelope()));
  ASSERT_TRUE(log_.waitFor("Cloud Connector sent empty message without message. Unable to determine how to handle "
                           "with this. Will be ignored"));
  ASSERT_TRUE(peer_.send(CloudConnector::registrationAnswer(1, "QVNotify")));
  ASSERT_TRUE(log_.waitFor("Received Message: tolv_command_name: \"QVNotify\" status: OkSubscribed, which is invalid "
                           "is this context and is ignored. Expecting Subscription Response"));
  ASSERT_TRUE(peer_.sendCommand("go"));
  ASSERT_TRUE(eventually([&] { return harness_.takeCheck().has_value(); }));
  // None of the ignored messages ended the stream; the client is still on its first connection.
  EXPECT_EQ(peer_.streamCount(), 1u);
}

TEST_F(CloudConnectorTest, RefusedRegistrationsAreRetriedAtOnceThenWithGrowingPauses) {
  struct Case {
    int status;
    const char* name;
    const char* line;
  };
  // Each status is refused. Codes 2 and 7 both read as NotSpecified, and status 1 is refused too
  // when it names a command other than QVNotify.
  const Case cases[] = {
      {3, "QVNotify", "Cloud Connector responded with 'ErrorAlreadyInUse' and 'QVNotify' to our register request"},
      {4, "QVNotify", "Cloud Connector responded with 'ErrorInvalidData' and 'QVNotify' to our register request"},
      {2, "QVNotify", "Cloud Connector responded with 'NotSpecified' and 'QVNotify' to our register request"},
      {7, "QVNotify", "Cloud Connector responded with 'NotSpecified' and 'QVNotify' to our register request"},
      {1, "Other", "Cloud Connector responded with 'OkSubscribed' and 'Other' to our register request"},
  };
  for (const auto& c : cases) {
    // The log is cleared so that each case checks only its own refusal line.
    log_.clear();
    peer_.setAnswer({CloudConnector::AnswerKind::Status, c.status, c.name});
    const std::size_t before = peer_.streamCount();
    startClient();
    // Three streams per case: the first attempt, the immediate retry, and one more after the 1 s
    // pause.
    ASSERT_TRUE(peer_.waitForStreams(before + 3, 10s)) << c.line;
    EXPECT_TRUE(log_.contains(c.line)) << c.line;
    EXPECT_TRUE(log_.contains("Connection failed: Connect error: Cloud Connector responded negative to registration "
                              "request"));
    // The client is aborted so that the next case starts a fresh one, with its own retry count.
    ASSERT_TRUE(harness_.abortAndWaitForCallsToEnd());
  }
  // Each attempt registers anew; after the first immediate retry the pauses grow to the connection pause.
  peer_.setAnswer({CloudConnector::AnswerKind::Status, 3, "QVNotify"});
  const std::size_t before = peer_.streamCount();
  const auto pausesBefore = harness_.pauses().size();
  startClient();
  // Nine streams: the first attempt, the immediate retry, then seven paused retries. The pauses
  // double from 1 s and stop at the 20 s connection pause.
  ASSERT_TRUE(peer_.waitForStreams(before + 9, 20s));
  ASSERT_TRUE(harness_.abortAndWaitForCallsToEnd());
  ASSERT_NO_FATAL_FAILURE(expectRegistration(before + 7));
  const auto all = harness_.pauses();
  ASSERT_GE(all.size(), pausesBefore + 7);
  // Only the seven pauses recorded for this client are kept, skipping those left by the earlier
  // cases.
  const std::vector<std::chrono::steady_clock::duration> pauses(all.begin() + static_cast<long>(pausesBefore),
                                                                 all.begin() + static_cast<long>(pausesBefore) + 7);
  EXPECT_EQ(pauses, (std::vector<std::chrono::steady_clock::duration>{1s, 2s, 4s, 8s, 16s, 20s, 20s}));

  // A stream that delivered a message starts the count again: the next end is retried at once.
  peer_.setAnswer({});
  const std::size_t registered = peer_.streamCount();
  startClient();
  ASSERT_TRUE(peer_.waitForStreams(registered + 1, 10s));
  ASSERT_TRUE(log_.waitFor("Cloud Connector register response QVNotify, OkSubscribed"));
  ASSERT_TRUE(peer_.sendCommand("x"));
  ASSERT_TRUE(eventually([&] { return harness_.takeCheck().has_value(); }));
  const auto pausesAtEnd = harness_.pauses().size();
  ASSERT_TRUE(peer_.endStream());
  ASSERT_TRUE(peer_.waitForStreams(registered + 2, 10s));
  ASSERT_NO_FATAL_FAILURE(expectRegistration(registered + 1));
  // No pause was recorded, so the reconnect after a stream that delivered a command happened at
  // once.
  EXPECT_EQ(harness_.pauses().size(), pausesAtEnd);
  EXPECT_TRUE(log_.contains("Communication failed: Server Stream closed"));
}

TEST_F(CloudConnectorTest, ARefusingConnectorIsAskedAFewTimesASecondAtMost) {
  // Real pauses: at once, then 1 s and 2 s; a tight loop would open hundreds of streams meanwhile.
  peer_.setAnswer({CloudConnector::AnswerKind::Status, 3, "QVNotify"});
  // This client is started without the harness options, so its pauses are real sleeps that the
  // test can time.
  harness_.spawn([this]() {
    return updater::trigger::start::connect_cloud_connector_to(harness_.transport(), "http://" + peer_.address(),
                                                               harness_.check());
  });
  ASSERT_TRUE(peer_.waitForStreams(1, 10s));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer_.waitForStreams(4, 10s));
  // Between stream 1 and stream 4 lie the pauses 0 s, 1 s and 2 s, which is at least 3 s in all.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 3s);
  // Exactly four streams: the client opened no extra ones while it was pausing.
  EXPECT_EQ(peer_.streamCount(), 4u);
}

TEST_F(CloudConnectorTest, AnUnreachableConnectorIsTriedAgainAfterTheConnectionPause) {
  // The address is kept before the peer stops, so that the peer can come back on the same port
  // later.
  const std::string address = peer_.address();
  peer_.stop();
  startClient("http://" + address);
  ASSERT_TRUE(eventually([&] { return harness_.pauses().size() >= 2; }));
  // An unreachable server waits the full 20 s connection pause each time, not the 1 s, 2 s growth
  // used after a refused stream.
  EXPECT_EQ(harness_.pauses()[0], 20s);
  EXPECT_EQ(harness_.pauses()[1], 20s);
  EXPECT_TRUE(log_.contains("Could not connect to Cloud Connector at http://" + address + ": transport error: "));
  // Back again on its address: the next attempt connects and registers.
  ASSERT_TRUE(peer_.start(address));
  ASSERT_NO_FATAL_FAILURE(expectRegistration(0));
}

TEST_F(CloudConnectorTest, AStreamThatCannotBeOpenedIsLoggedWithItsStatus) {
  // A server without the command service refuses the call.
  sim::HealthConnector other;
  // The health simulator serves no command service, so the stream call itself fails with
  // Unimplemented.
  ASSERT_TRUE(other.start("127.0.0.1:0"));
  startClient("http://" + other.address());
  ASSERT_TRUE(eventually([&] { return harness_.pauses().size() >= 2; }));
  EXPECT_TRUE(log_.contains("Connection failed: Connect error: status: Unimplemented, message: \"\""));
  // A connection that succeeds but whose stream fails follows the growing pauses, starting at 1 s.
  EXPECT_EQ(harness_.pauses()[0], 1s);
  EXPECT_EQ(harness_.pauses()[1], 2s);
}

TEST_F(CloudConnectorTest, AbortingTheTaskEndsItsStream) {
  startClient();
  ASSERT_NO_FATAL_FAILURE(expectRegistration(0));
  ASSERT_TRUE(log_.waitFor("Cloud Connector register response"));
  ASSERT_TRUE(harness_.abortAndWaitForCallsToEnd());
  // Aborting cancels the call, and the peer sees stream 0 end.
  EXPECT_TRUE(peer_.waitForEnd(0, 10s));
  EXPECT_EQ(harness_.transport().liveCalls(), 0u);
}

TEST_F(CloudConnectorTest, AClosedCheckChannelEndsTheTask) {
  startClient();
  ASSERT_TRUE(log_.waitFor("Cloud Connector register response"));
  // With the check channel closed, the next command cannot hand over its trigger.
  harness_.closeCheckChannel();
  ASSERT_TRUE(peer_.sendCommand("x"));
  // The task's panic record names the fault; the task ends.
  EXPECT_TRUE(log_.waitFor("Sender is disconnected for cloud_connector."));
  EXPECT_TRUE(eventually([&] { return harness_.taskFinished(); }));
}

}  // namespace
