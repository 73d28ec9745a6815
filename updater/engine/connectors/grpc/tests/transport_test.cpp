// The transport against a real gRPC peer (the simulated health connector).
// Its record of live calls: a dropped stream cancels its call yet counts as
// live until gRPC reports the call's end, and what the ended call leaves (its
// client context, which holds the channel) is freed on the runtime, never on
// the queue's thread. A serving stream: answers on the queue's thread, in
// order, until the peer ends the stream or the answer throws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "sim/health_connector/health_connector.h"
#include "testing/eventually.h"
#include "updater/engine/connectors/grpc/testing/peer_stream.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/connectors/testing/connector_harness.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::eventually;
using connectors::grpc::testing::PeerStream;
using connectors::grpc::testing::PeerStreamCall;
using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;

ClientHealthMessage heartbeatAnswer(std::uint64_t id) {
  ClientHealthMessage answer;
  answer.mutable_check_heartbeat_resp()->set_client_name("served");
  answer.mutable_check_heartbeat_resp()->set_unique_request_id(id);
  return answer;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.start("127.0.0.1:0")); }
  void TearDown() override {
    harness_.runOnRuntime([&] {
      for (auto& opened : opened_) opened.stream.reset();
    });
  }

  connectors::grpc::Transport& transport() { return harness_.transport(); }

  PeerStream& open() {
    auto opened = connectors::grpc::testing::openPeerStream(harness_.executor(), transport(), peer_.address());
    EXPECT_TRUE(opened.has_value());
    return opened_.emplace_back(opened ? std::move(*opened) : PeerStream{});
  }

  void drop(PeerStream& opened) { connectors::grpc::testing::dropPeerStream(harness_.executor(), opened); }

  // Set once the transport's `idle` completed on the runtime.
  std::shared_ptr<std::atomic<bool>> awaitIdle() {
    auto idle = std::make_shared<std::atomic<bool>>(false);
    harness_.spawnHelper([this, idle]() -> boost::asio::awaitable<void> {
      co_await transport().idle();
      idle->store(true);
    });
    return idle;
  }

  // Serves `opened` on the runtime; the outcome once serving ended.
  std::future<PeerStreamCall::Served> serve(PeerStream& opened, PeerStreamCall::Answer answer) {
    auto outcome = std::make_shared<std::promise<PeerStreamCall::Served>>();
    harness_.spawnHelper([&opened, answer, outcome]() -> boost::asio::awaitable<void> {
      outcome->set_value(co_await opened.stream->serve(answer));
    });
    return outcome->get_future();
  }

  sim::HealthConnector peer_;
  connectors::testing::ConnectorHarness harness_;
  std::deque<PeerStream> opened_;
};

TEST_F(TransportTest, EndedCallsAreFreedOnTheRuntimeAndIdleWaitsForEveryCall) {
  // Each stream has a channel, and so a connection, of its own: the peer
  // numbers them in the order their calls reach it, which is the order they
  // were opened only when the second waits for the first.
  PeerStream& first = open();
  ASSERT_TRUE(peer_.waitForStreams(1, 10s));
  PeerStream& second = open();
  ASSERT_TRUE(peer_.waitForStreams(2, 10s));
  EXPECT_EQ(transport().liveCalls(), 2u);
  const auto idle = awaitIdle();

  // Dropping a stream cancels its call; it stops counting only once gRPC ended it.
  drop(first);
  EXPECT_TRUE(peer_.waitForEnd(0, 10s));
  ASSERT_TRUE(eventually([&] { return transport().liveCalls() == 1; }));
  // The queue's thread handed the ended call over instead of freeing it there.
  EXPECT_FALSE(eventually([&] { return first.channel.expired(); }, 300ms));
  EXPECT_FALSE(idle->load());

  // The next stream's opening frees it, on the runtime.
  PeerStream& third = open();
  EXPECT_TRUE(first.channel.expired());
  EXPECT_EQ(transport().liveCalls(), 2u);

  // Idle only once every call ended, and by then what they left is freed.
  drop(second);
  ASSERT_TRUE(eventually([&] { return transport().liveCalls() == 1; }));
  EXPECT_FALSE(idle->load());
  drop(third);
  EXPECT_TRUE(eventually([&] { return idle->load(); }));
  EXPECT_TRUE(eventually([&] { return second.channel.expired() && third.channel.expired(); }));
}

}  // namespace

namespace {

TEST_F(TransportTest, AServingStreamAnswersEachMessageInOrderOnTheQueueThreadUntilThePeerEnds) {
  PeerStream& opened = open();
  ASSERT_TRUE(peer_.waitForStreams(1, 10s));
  std::thread::id runtimeThread;
  harness_.runOnRuntime([&] { runtimeThread = std::this_thread::get_id(); });
  auto answeredOn = std::make_shared<std::vector<std::thread::id>>();
  // Two replies to a heartbeat, none to anything else.
  auto served = serve(opened, [answeredOn](const PlatformHealthMessage& message) {
    answeredOn->push_back(std::this_thread::get_id());
    if (!message.has_check_heartbeat_req()) return std::vector<ClientHealthMessage>{};
    const auto id = message.check_heartbeat_req().unique_request_id();
    return std::vector<ClientHealthMessage>{heartbeatAnswer(id), heartbeatAnswer(id + 1000)};
  });

  ASSERT_TRUE(peer_.sendHeartbeat("served", 1));
  ASSERT_TRUE(peer_.sendStateChange(HealthMessages::V1::KOFF));
  ASSERT_TRUE(peer_.sendHeartbeat("served", 2));
  ASSERT_TRUE(peer_.waitForMessages(0, 4, 10s));
  std::vector<std::uint64_t> ids;
  for (const auto& received : peer_.received(0)) {
    ASSERT_TRUE(received.message.has_value());
    ids.push_back(received.message->check_heartbeat_resp().unique_request_id());
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 1001, 2, 1002}));

  ASSERT_TRUE(peer_.endStream());
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  const auto outcome = served.get();
  EXPECT_TRUE(outcome.delivered);
  EXPECT_FALSE(outcome.writeFailed);
  EXPECT_FALSE(outcome.failure);
  ASSERT_EQ(answeredOn->size(), 3u);
  for (const auto& thread : *answeredOn) EXPECT_NE(thread, runtimeThread);
}

TEST_F(TransportTest, AnAnswerThatThrowsEndsServingWithItsExceptionAndTheCall) {
  PeerStream& opened = open();
  ASSERT_TRUE(peer_.waitForStreams(1, 10s));
  auto served = serve(opened, [](const PlatformHealthMessage&) -> std::vector<ClientHealthMessage> {
    throw std::runtime_error("answer failed");
  });
  ASSERT_TRUE(peer_.sendHeartbeat("served", 1));
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  const auto outcome = served.get();
  EXPECT_TRUE(outcome.delivered);
  ASSERT_TRUE(outcome.failure);
  EXPECT_THROW(std::rethrow_exception(outcome.failure), std::runtime_error);
  EXPECT_TRUE(peer_.waitForEnd(0, 10s));
}

}  // namespace
