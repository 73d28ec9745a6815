/*
 * Tests Health_client against a simulated health connector listening on loopback. Messages are
 * counted per stream, and the first message on each stream is the client's registration.
 * Heartbeats get an answer only when main_loop_time is recent. KOFF and KON change the shared
 * Signal_handler action, and their answers depend on acknowledge_request, which stands for the
 * main loop's confirmation. The handler action is static and shared, so the fixture resets it
 * before and after every test.
 */
#include "proxy_support/health_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sim/health_connector/health_connector.h"
#include "testing/eventually.h"

namespace tunnel_gate {
namespace {

using namespace std::chrono_literals;
using HealthMessages::V1::ClientHealthMessage;

// Monotonic time in nanoseconds, the unit these tests write into main_loop_time.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class HealthClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // m_action is static, so a suspend or terminate left over from an earlier test would otherwise
    // carry over.
    Signal_handler::m_action = Signal_handler::normal_operation;
    // Port 0 lets the system pick a free port; address() then reports the port actually used.
    ASSERT_TRUE(connector.start("127.0.0.1:0"));
    client = std::make_unique<Health_client>(connector.address(), handler, 100ms, 300ms, "vexa_tunnelgate");
    ASSERT_TRUE(client->init());
    // Waits for the registration, which messages() skips by default.
    ASSERT_TRUE(connector.waitForMessages(0, 1, 10s));
  }
  void TearDown() override {
    client->shutdown();
    // Called a second time on purpose: a repeated shutdown must do no harm.
    client->shutdown();
    connector.stop();
    Signal_handler::m_action = Signal_handler::normal_operation;
  }
  // The messages that arrived on the first stream after the first `skip`.
  std::vector<ClientHealthMessage> messages(std::size_t skip = 1) {
    std::vector<ClientHealthMessage> all;
    const auto received = connector.received(0);
    for (std::size_t i = skip; i < received.size(); ++i) all.push_back(received[i].message.value());
    return all;
  }
  // Waits up to 5 s until stream 0 holds `count` messages, registration included.
  bool state_answers(std::size_t count) { return connector.waitForMessages(0, count, 5s); }
  HealthMessages::V1::TargetSignal state_answer(std::size_t index) {
    // at() throws if that message never arrived.
    return connector.received(0).at(index).message->state_change_resp().current_signal();
  }

  sim::HealthConnector connector;
  Signal_handler handler;
  std::unique_ptr<Health_client> client;
};

TEST_F(HealthClient, RegistersAndAnswersHeartbeatsWhileTheMainLoopIsAlive) {
  EXPECT_EQ(connector.registration(0), "vexa_tunnelgate");
  // A fresh main-loop time allows the heartbeat to be answered.
  client->main_loop_time = now_ns();
  ASSERT_TRUE(connector.sendHeartbeat("vexa_tunnelgate", 7));
  ASSERT_TRUE(connector.waitForMessages(0, 2, 5s));
  const auto answer = connector.received(0).at(1);
  EXPECT_EQ(answer.message->check_heartbeat_resp().client_name(), "vexa_tunnelgate");
  // The answer echoes the request's id, 7.
  EXPECT_EQ(answer.message->check_heartbeat_resp().unique_request_id(), 7u);

  // Another client's heartbeat is not ours to answer.
  ASSERT_TRUE(connector.sendHeartbeat("someone_else", 8));
  // A main loop that has not passed for longer than the limit gets no answer.
  client->main_loop_time = now_ns() - std::chrono::nanoseconds(1s).count();
  // Neither heartbeat 8 nor heartbeat 9 is answered, so the KON answer is message number 2.
  ASSERT_TRUE(connector.sendHeartbeat("vexa_tunnelgate", 9));
  // A KON while running is answered at once: the requests before it are done.
  ASSERT_TRUE(connector.sendStateChange(HealthMessages::V1::KON));
  ASSERT_TRUE(connector.waitForMessages(0, 3, 5s));
  EXPECT_TRUE(connector.received(0).at(2).message->has_state_change_resp());
  client->main_loop_time = now_ns();
  ASSERT_TRUE(connector.sendHeartbeat("vexa_tunnelgate", 10));
  ASSERT_TRUE(connector.waitForMessages(0, 4, 5s));
  EXPECT_EQ(connector.received(0).at(3).message->check_heartbeat_resp().unique_request_id(), 10u);
  // Exactly four messages: registration, heartbeat 7, KON and heartbeat 10. This shows that 8 and
  // 9 got no answer.
  EXPECT_EQ(connector.received(0).size(), 4u);
}

TEST_F(HealthClient, KoffAndKonAreAnsweredOnceTheMainLoopHasActed) {
  ASSERT_TRUE(connector.sendStateChange(HealthMessages::V1::KOFF));
  // Polls until the client has switched the handler to suspend.
  ASSERT_TRUE(edge_testing::eventually([&] { return handler.get_action() == Signal_handler::suspend; }));
  // A second KOFF while suspended is answered at once...
  client->acknowledge_request(true);
  ASSERT_TRUE(state_answers(2));
  EXPECT_EQ(state_answer(1), HealthMessages::V1::KOFF);
  ASSERT_TRUE(connector.sendStateChange(HealthMessages::V1::KOFF));
  ASSERT_TRUE(state_answers(3));
  EXPECT_EQ(state_answer(2), HealthMessages::V1::KOFF);

  ASSERT_TRUE(connector.sendStateChange(HealthMessages::V1::KON));
  ASSERT_TRUE(edge_testing::eventually([&] { return handler.get_action() == Signal_handler::normal_operation; }));
  client->acknowledge_request(true);  // nothing waits for a suspension
  // Acknowledging the resume releases the KON answer.
  client->acknowledge_request(false);
  ASSERT_TRUE(state_answers(4));
  EXPECT_EQ(state_answer(3), HealthMessages::V1::KON);

  // KON while running: at once.
  ASSERT_TRUE(connector.sendStateChange(HealthMessages::V1::KON));
  ASSERT_TRUE(state_answers(5));
  EXPECT_EQ(state_answer(4), HealthMessages::V1::KON);
  EXPECT_EQ(handler.get_action(), Signal_handler::normal_operation);
}

TEST_F(HealthClient, KonBeforeTheMainLoopSawKoffAnswersBoth) {
  ASSERT_TRUE(connector.sendStateChange(HealthMessages::V1::KOFF));
  ASSERT_TRUE(edge_testing::eventually([&] { return handler.get_action() == Signal_handler::suspend; }));
  // The 100 ms wait shows that the KOFF stays unanswered without an acknowledgement.
  EXPECT_FALSE(connector.waitForMessages(0, 2, 100ms));  // nothing without the acknowledgement
  ASSERT_TRUE(connector.sendStateChange(HealthMessages::V1::KON));
  // The KON releases both answers in order: the KOFF first, then the KON.
  ASSERT_TRUE(state_answers(3));
  EXPECT_EQ(state_answer(1), HealthMessages::V1::KOFF);
  EXPECT_EQ(state_answer(2), HealthMessages::V1::KON);
  EXPECT_EQ(handler.get_action(), Signal_handler::normal_operation);
  client->acknowledge_request(true);
  client->acknowledge_request(false);
  // Acknowledgements after both answers add no further message.
  EXPECT_FALSE(connector.waitForMessages(0, 4, 100ms));
}

TEST_F(HealthClient, EndedStreamIsReopenedAndRegistersAgain) {
  // After the connector ends the stream, the client opens a second stream and registers on it.
  ASSERT_TRUE(connector.endStream());
  ASSERT_TRUE(connector.waitForStreams(2, 10s));
  ASSERT_TRUE(connector.waitForMessages(1, 1, 10s));
  EXPECT_EQ(connector.registration(1), "vexa_tunnelgate");
  // The server gone and back on its port: registered once more.
  const std::string address = connector.address();
  connector.stop();
  // The connector restarts on the same address so the client can reconnect to it.
  ASSERT_TRUE(connector.start(address));
  ASSERT_TRUE(connector.waitForStreams(3, 10s));
  ASSERT_TRUE(connector.waitForMessages(2, 1, 10s));
  EXPECT_EQ(connector.registration(2), "vexa_tunnelgate");
}

}  // namespace
}  // namespace tunnel_gate
