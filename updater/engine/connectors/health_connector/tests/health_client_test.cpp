// The health connector client against the simulated health connector, with a
// stand-in for the engine that takes transitions and confirms them as told.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <optional>

#include "sim/health_connector/health_connector.h"
#include "testing/eventually.h"
#include "updater/common/connection_log/internal_connection.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/connectors/health_connector/health_client.h"
#include "updater/engine/connectors/health_connector/tests/frame_peer.h"
#include "updater/engine/connectors/testing/connector_harness.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::eventually;
using health_connector_health::OpModeTransition;
namespace hm = HealthMessages::V1;

// How startEngine's task treats each transition: ConfirmAtOnce confirms it, the other modes keep
// its confirmation sender in kept_ without confirming.
enum class EngineMode { ConfirmAtOnce, KeepConfirmation, NotTaking };

class HealthClientTest : public ::testing::Test {
 protected:
  // The rendezvous is made on the runtime with the harness executor; the receiver is shared so the
  // engine task can hold its own copy while the fixture can drop its one.
  void SetUp() override {
    ASSERT_TRUE(peer_.start("127.0.0.1:0"));
    harness_.runOnRuntime([&] {
      auto [sender, receiver] = updater::runtime::makeRendezvous<OpModeTransition>(harness_.executor());
      transitions_.emplace(std::move(sender));
      receiver_ = std::make_shared<health_connector_health::TransitionReceiver>(std::move(receiver));
    });
  }
  void TearDown() override {
    // The channel's ends live on the runtime.
    harness_.runOnRuntime([&] {
      kept_.reset();
      transitions_.reset();
      receiver_.reset();
    });
  }

  void startClient() { startClient("http://" + peer_.address()); }
  void startClient(const std::string& endpoint) {
    // The defaults keep the 4-second reconnect pause and the 2-second hand-over limit; only the
    // sleeper and the connect timeout come from the harness, so the pauses the harness records are
    // the client's reconnect pauses.
    auto options = health_connector_health::HealthOptions();
    const auto injected = harness_.options();
    options.sleep = injected.sleep;
    options.connectTimeout = injected.connectTimeout;
    // endpoint and options are captured by value, so the lambda outlives this call safely with
    // connect_with copying them again.
    harness_.spawn([this, endpoint, options]() {
      return health_connector_health::connect_with(harness_.transport(), endpoint, *transitions_,
                                                   &updater::logging::log_internal_connection, options);
    });
  }

  // The engine: takes every transition and confirms it, keeps its confirmation, or takes nothing.
  void startEngine() {
    harness_.spawnHelper([this]() -> boost::asio::awaitable<void> {
      // The task's own copy of the receiver keeps the channel open even after receiver_ is reset.
      const auto receiver = receiver_;
      for (;;) {
        std::optional<OpModeTransition> transition = co_await receiver->receive();
        // An empty result means every sender is gone, and the engine ends.
        if (!transition) co_return;
        const auto* koff = std::get_if<health_connector_health::Koff>(&*transition);
        const auto* kon = std::get_if<health_connector_health::Kon>(&*transition);
        // The client sends only Koff and Kon, so one of the two pointers is set.
        const health_connector_health::ConfirmationSender& confirm = koff ? koff->confirm : kon->confirm;
        taken_.push_back(koff ? "Koff" : "Kon");
        if (mode_ == EngineMode::ConfirmAtOnce) {
          // A send on the zero-capacity channel completes only when the client's responder takes
          // the value.
          co_await confirm.send(health_connector_health::Confirmed{});
        } else {
          // Only the latest confirmation is kept; a previous one is released by the emplace.
          kept_.emplace(confirm);
        }
      }
    });
  }

  bool engineHoldsConfirmation() {
    bool held = false;
    // kept_ is read on the runtime, where it is written.
    harness_.runOnRuntime([&] { held = kept_.has_value(); });
    return held;
  }

  // What the client sent on a stream, in the simulated health connector's words.
  std::vector<std::string> sent(std::size_t stream) {
    // Message kinds other than these three add nothing to the list.
    std::vector<std::string> out;
    for (const auto& r : peer_.received(stream)) {
      const auto& m = *r.message;
      if (m.has_registration_req()) out.push_back("registration " + m.registration_req().client_name());
      if (m.has_check_heartbeat_resp()) {
        out.push_back("heartbeat " + m.check_heartbeat_resp().client_name() + " " +
                      std::to_string(m.check_heartbeat_resp().unique_request_id()));
      }
      if (m.has_state_change_resp()) out.push_back("state " + std::to_string(m.state_change_resp().current_signal()));
    }
    return out;
  }
  bool waitForSent(std::size_t stream, std::size_t count) {
    const bool arrived = peer_.waitForMessages(stream, count, 10s);
    // On time-out the captured log is printed to show where the client stopped.
    if (!arrived) {
      for (const auto& r : log_.records()) std::cerr << r.target << ": " << r.text << "\n";
    }
    return arrived;
  }

  updater::log::CaptureLog log_;
  sim::HealthConnector peer_;
  connectors::testing::ConnectorHarness harness_;
  // Touched on the runtime only.
  std::optional<health_connector_health::TransitionSender> transitions_;
  std::shared_ptr<health_connector_health::TransitionReceiver> receiver_;
  std::optional<health_connector_health::ConfirmationSender> kept_;
  std::vector<std::string> taken_;
  std::atomic<EngineMode> mode_{EngineMode::ConfirmAtOnce};
};

// The endpoint as the connection lines show it.
std::string shownUrl(int port) {
  return "Url { scheme: \"http\", username: \"\", password: None, host: Some(\"127.0.0.1\"), port: Some(" +
         std::to_string(port) + "), path: \"/\", query: None, fragment: None }";
}

// A serialised heartbeat request, for the scripts of the frame-level peer.
std::string heartbeatRequest(std::uint64_t id) {
  return sim::HealthConnector::heartbeatRequest("vexa_vantor", id).SerializeAsString();
}

TEST_F(HealthClientTest, RegistersAndAnswersOnlyItsOwnHeartbeats) {
  startClient();
  ASSERT_TRUE(waitForSent(0, 1));
  // The call counts as accepted once the health connector's first message arrived.
  const std::string registered = "Registered for health messages stream on " + shownUrl(peer_.port());
  EXPECT_FALSE(log_.contains(registered));
  // The connector's first message is a heartbeat for another client, id 8: it makes the
  // registration count as accepted, is logged as ignored and gets no answer, so the client's
  // second message is the answer to id 7.
  ASSERT_TRUE(peer_.sendHeartbeat("vexa_routinegate", 8));
  ASSERT_TRUE(peer_.sendHeartbeat("vexa_vantor", 7));
  ASSERT_TRUE(waitForSent(0, 2));
  // The foreign heartbeat got nothing: the answer to id 7 directly follows the registration.
  EXPECT_EQ(sent(0), (std::vector<std::string>{"registration vexa_vantor", "heartbeat vexa_vantor 7"}));
  EXPECT_EQ(log_.count("ignoring heart beat request for: vexa_routinegate"), 1u);
  // On the wire, as the health connector reads it.
  EXPECT_EQ(peer_.received(0)[1].bytes, std::string("\x1A\x0F\x0A\x0Bvexa_vantor\x10\x07", 17));
  EXPECT_TRUE(log_.contains("Connected Vantor to 127.0.0.1 on IP 127.0.0.1 on port " + std::to_string(peer_.port())));
  EXPECT_TRUE(log_.contains("Connected to " + shownUrl(peer_.port())));
  EXPECT_EQ(log_.count(registered), 1u);
  EXPECT_FALSE(log_.contains("Failed to register for health messages stream on "));
}

TEST_F(HealthClientTest, ACallRefusedBeforeItsFirstMessageFailsTheRegistration) {
  // Every stream of this peer is refused with gRPC status 7 before any message, so each attempt
  // fails at registration.
  health_testing::FramePeer refusing([](std::size_t) {
    health_testing::StreamScript script;
    script.refusal.emplace(7, "not on the list");
    return script;
  });
  const std::string address = refusing.address();
  startClient("http://" + address);
  const std::string line = "Reconnect to health connector after 4 seconds: Failed to register for health messages "
                           "stream on " + shownUrl(std::stoi(address.substr(address.rfind(':') + 1))) +
                           ": status: PermissionDenied, message: \"not on the list\"";
  // The port is taken after the last colon of the address; two matching lines prove the client
  // tried again after its pause.
  ASSERT_TRUE(eventually([&] { return log_.count(line) >= 2; })) << line;
  EXPECT_EQ(harness_.pauses().at(0), 4s);
  EXPECT_FALSE(log_.contains("Registered for health messages stream on "));
  EXPECT_FALSE(log_.contains("Failed to fetch the next platform health message"));
}

TEST_F(HealthClientTest, SignalsAreHandedToTheEngineAndAnsweredAfterItsConfirmation) {
  startEngine();
  startClient();
  ASSERT_TRUE(waitForSent(0, 1));
  struct Case {
    int signal;
    const char* line;
  };
  // 5 lies outside the signal enumeration and NOT_SPECIFIED names no transition; both are only
  // logged and the stream stays open for the signals after them.
  const Case ignored[] = {{5, "Could not convert signal '5': invalid enumeration value"},
                          {hm::NOT_SPECIFIED, "Received 'NotSpecified' signal"}};
  for (const auto& c : ignored) {
    ASSERT_TRUE(peer_.sendStateChange(c.signal));
    EXPECT_TRUE(log_.waitFor(c.line)) << c.line;
  }
  // Each answer waits for the engine's confirmation, so the second message appears only after Kon
  // was handed over and confirmed.
  ASSERT_TRUE(peer_.sendStateChange(hm::KON));
  ASSERT_TRUE(waitForSent(0, 2));
  ASSERT_TRUE(peer_.sendStateChange(hm::KOFF));
  ASSERT_TRUE(waitForSent(0, 3));
  // Nothing for the two ignored signals; the stream went on.
  EXPECT_EQ(sent(0), (std::vector<std::string>{"registration vexa_vantor", "state 2", "state 1"}));
  harness_.runOnRuntime([&] { EXPECT_EQ(taken_, (std::vector<std::string>{"Kon", "Koff"})); });
  EXPECT_TRUE(log_.contains("Received 'Kon' signal"));
  EXPECT_TRUE(log_.contains("Received 'Koff' signal"));
}

TEST_F(HealthClientTest, ATransitionTheEngineDoesNotTakeWithinTwoSecondsIsDropped) {
  // No engine is started, so nothing takes the transition and the hand-over runs into
  // handOverLimit.
  startClient();
  ASSERT_TRUE(waitForSent(0, 1));
  const auto sentAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(peer_.sendStateChange(hm::KOFF));
  ASSERT_TRUE(log_.waitFor("Timed out after 2 seconds while waiting for health state change status."));
  // Measured from sending KOFF, so at least the two seconds of the hand-over limit passed.
  EXPECT_GE(std::chrono::steady_clock::now() - sentAt, 2s);
  // Heartbeats waited meanwhile and are answered again.
  ASSERT_TRUE(peer_.sendHeartbeat("vexa_vantor", 9));
  ASSERT_TRUE(waitForSent(0, 2));
  EXPECT_EQ(sent(0), (std::vector<std::string>{"registration vexa_vantor", "heartbeat vexa_vantor 9"}));
}

// The engine's receiver never goes while the engine runs; should it go while
// a transition waits for it, that is the closed channel, not a time-out.
TEST_F(HealthClientTest, AnEngineThatGoesWhileATransitionWaitsIsAClosedChannel) {
  // Without startEngine, receiver_ holds the only receiver, so resetting it below closes the
  // channel while the Koff hand-over waits.
  startClient();
  ASSERT_TRUE(waitForSent(0, 1));
  ASSERT_TRUE(peer_.sendStateChange(hm::KOFF));
  ASSERT_TRUE(log_.waitFor("Received 'Koff' signal"));
  harness_.runOnRuntime([&] { receiver_.reset(); });
  ASSERT_TRUE(log_.waitFor("panicked at 'health state senders never disconnect'"));
  EXPECT_FALSE(log_.contains("Timed out after"));
}

TEST_F(HealthClientTest, AnEndedStreamIsReplacedAtOnceAndALateAnswerIsNotCarriedOver) {
  // The engine keeps the confirmation, so the responder of stream 0 still waits when that stream
  // ends.
  mode_ = EngineMode::KeepConfirmation;
  startEngine();
  startClient();
  ASSERT_TRUE(waitForSent(0, 1));
  ASSERT_TRUE(peer_.sendStateChange(hm::KOFF));
  ASSERT_TRUE(eventually([&] { return engineHoldsConfirmation(); }));

  // A stream ended without an error status counts as finished: the next one opens with no pause
  // recorded.
  ASSERT_TRUE(peer_.endStream());
  ASSERT_TRUE(waitForSent(1, 1));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"registration vexa_vantor"}));
  EXPECT_TRUE(log_.contains("Platform signal stream finished. Reconnecting immediately."));
  EXPECT_TRUE(harness_.pauses().empty());

  // The engine confirms now: the stream the request came on is gone.
  harness_.spawnHelper([this]() -> boost::asio::awaitable<void> {
    // The confirmation is copied out of kept_ and kept_ reset on the runtime; the old responder
    // then finds its stream's outgoing channel closed and only logs.
    const auto confirm = *kept_;
    kept_.reset();
    co_await confirm.send(health_connector_health::Confirmed{});
  });
  ASSERT_TRUE(log_.waitFor("Failed to send StateChange response: channel closed"));
  // The heartbeat gets the only answer on stream 1, so the late state answer was not sent there.
  ASSERT_TRUE(peer_.sendHeartbeat("vexa_vantor", 3));
  ASSERT_TRUE(waitForSent(1, 2));
  EXPECT_EQ(sent(1), (std::vector<std::string>{"registration vexa_vantor", "heartbeat vexa_vantor 3"}));
}

TEST_F(HealthClientTest, AConfirmationChannelDroppedByTheEngineGetsNoAnswer) {
  mode_ = EngineMode::KeepConfirmation;
  startEngine();
  startClient();
  ASSERT_TRUE(waitForSent(0, 1));
  ASSERT_TRUE(peer_.sendStateChange(hm::KON));
  ASSERT_TRUE(eventually([&] { return engineHoldsConfirmation(); }));
  // Dropping the only confirmation sender closes the confirmation channel; the responder logs and
  // sends no answer.
  harness_.runOnRuntime([&] { kept_.reset(); });
  ASSERT_TRUE(log_.waitFor("Confirmation channel closed prematurely: channel closed"));
  EXPECT_EQ(sent(0), (std::vector<std::string>{"registration vexa_vantor"}));
}

TEST_F(HealthClientTest, AnUnreachableHealthConnectorIsTriedEveryFourSeconds) {
  const std::string address = peer_.address();
  // The address is kept and the peer stopped, so every attempt fails until the peer starts again
  // on that address.
  peer_.stop();
  startClient("http://" + address);
  // Two recorded pauses show two failed attempts, each followed by the 4-second reconnect pause.
  ASSERT_TRUE(eventually([&] { return harness_.pauses().size() >= 2; }));
  EXPECT_EQ(harness_.pauses()[0], 4s);
  EXPECT_EQ(harness_.pauses()[1], 4s);
  EXPECT_TRUE(log_.contains("Reconnect to health connector after 4 seconds: transport error: "));
  EXPECT_TRUE(log_.contains("Connection attempt of Vantor to 127.0.0.1 on IP 127.0.0.1 on port " +
                            address.substr(address.rfind(':') + 1) + " not succeeded"));
  // Once the peer is back, the next attempt registers.
  ASSERT_TRUE(peer_.start(address));
  ASSERT_TRUE(waitForSent(0, 1));
  EXPECT_EQ(sent(0), (std::vector<std::string>{"registration vexa_vantor"}));
}

TEST_F(HealthClientTest, AttemptsOnAnUnreachableHealthConnectorAreFourSecondsApart) {
  const std::string address = peer_.address();
  peer_.stop();
  // Default options here, with the real sleeper, so the time between attempts really passes; the
  // wait below allows 15 seconds for two reconnect lines.
  harness_.spawn([this, address]() {
    return health_connector_health::connect_with(harness_.transport(), "http://" + address, *transitions_,
                                                 &updater::logging::log_internal_connection);
  });
  const std::string failed = "Connection attempt of Vantor to 127.0.0.1";
  ASSERT_TRUE(log_.waitFor(failed));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return log_.count("Reconnect to health connector after 4 seconds: ") >= 2; }, 15s));
  // At least one full pause lies between the first failure and the second reconnect line.
  EXPECT_GE(std::chrono::steady_clock::now() - first, 4s);
}

TEST_F(HealthClientTest, AStreamBrokenByTheHealthConnectorIsRetriedAfterFourSeconds) {
  startClient();
  ASSERT_TRUE(waitForSent(0, 1));
  ASSERT_TRUE(peer_.sendHeartbeat("vexa_vantor", 1));
  ASSERT_TRUE(waitForSent(0, 2));
  // An error status ends the connection with an error, hence a 4-second pause before stream 1
  // opens.
  ASSERT_TRUE(peer_.endStream(grpc::Status(grpc::StatusCode::UNAVAILABLE, "going away")));
  ASSERT_TRUE(waitForSent(1, 1));
  EXPECT_EQ(harness_.pauses(), (std::vector<std::chrono::steady_clock::duration>{4s}));
  EXPECT_TRUE(log_.contains("Reconnect to health connector after 4 seconds: Failed to fetch the next platform health "
                            "message: status: Unavailable, message: \"going away\""));

  // A message that cannot be decoded ends the connection too; it is not skipped.
  ASSERT_TRUE(peer_.sendBytes("\xFF"));
  ASSERT_TRUE(waitForSent(2, 1));
  EXPECT_EQ(harness_.pauses(), (std::vector<std::chrono::steady_clock::duration>{4s, 4s}));
  EXPECT_EQ(sent(2), (std::vector<std::string>{"registration vexa_vantor"}));
}

// The health connector stops reading: it lets all but the last byte of the
// registration through, so that write stalls in the transport while the
// client reads. Then it asks a heartbeat, whose answer waits to be handed
// over, and resets the stream with the same send. The failed write ends the
// stream, the waiting answer is dropped and the client registers anew after
// its pause.
TEST_F(HealthClientTest, AFailedWriteEndsTheStreamAndTheClientRegistersAnew) {
  // The registration as the peer receives it, gRPC-framed, 20 bytes long.
  const std::string registration = std::string("\0\0\0\0\x0F\x0A\x0D\x0A\x0Bvexa_vantor", 20);
  health_testing::FramePeer stalling([&](std::size_t stream) {
    health_testing::StreamScript script;
    if (stream == 0) {
      // Stream 0 may send only 19 of the 20 bytes, so the registration write cannot finish; once
      // those 19 arrive, the peer sends a heartbeat request and resets the stream in one write.
      script.window = static_cast<std::uint32_t>(registration.size() - 1);
      script.resetAfter = registration.size() - 1;
      script.beforeReset = {heartbeatRequest(1)};
    }
    return script;
  });
  startClient("http://" + stalling.address());
  ASSERT_TRUE(stalling.waitForBytes(0, registration.size() - 1, 10s));
  // Stream 1 carries the client's new registration, which arrives in full.
  ASSERT_TRUE(stalling.waitForBytes(1, registration.size(), 10s)) << "no new registration";
  EXPECT_EQ(stalling.received(1), registration);
  EXPECT_EQ(harness_.pauses(), (std::vector<std::chrono::steady_clock::duration>{4s}));
  // The heartbeat answer found its stream's channel closed, and the failed stream was reported as
  // a fetch error followed by a 4-second pause.
  EXPECT_TRUE(log_.contains("Failed to send HeartBeat response: channel closed"));
  EXPECT_TRUE(log_.contains("Reconnect to health connector after 4 seconds: Failed to fetch the next platform health "
                            "message: status: "));
}

}  // namespace
