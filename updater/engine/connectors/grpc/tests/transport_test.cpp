// The transport's record of live calls against a real gRPC peer (the
// simulated health connector): a dropped stream cancels its call yet counts
// as live until gRPC reports the call's end, and what the ended call leaves
// (its client context, which holds the channel) is freed on the runtime, never
// on gRPC's callback thread, where freeing the last channel tears down the
// queue that very thread polls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>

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

  sim::HealthConnector peer_;
  connectors::testing::ConnectorHarness harness_;
  std::deque<PeerStream> opened_;
};

TEST_F(TransportTest, EndedCallsAreFreedOnTheRuntimeAndIdleWaitsForEveryCall) {
  PeerStream& first = open();
  PeerStream& second = open();
  ASSERT_TRUE(peer_.waitForStreams(2, 10s));
  EXPECT_EQ(transport().liveCalls(), 2u);
  const auto idle = awaitIdle();

  // Dropping a stream cancels its call; it stops counting only once gRPC ended it.
  drop(first);
  EXPECT_TRUE(peer_.waitForEnd(0, 10s));
  ASSERT_TRUE(eventually([&] { return transport().liveCalls() == 1; }));
  // gRPC's thread handed the ended call over instead of freeing it there.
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
