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
#include <future>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <grpcpp/channel.h>

#include "health_services.grpc.pb.h"
#include "sim/health_connector/health_connector.h"
#include "testing/eventually.h"
#include "updater/engine/connectors/grpc/bidi_stream.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/connectors/testing/connector_harness.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::eventually;
namespace hm = HealthMessages::V1;
using Stream = connectors::grpc::BidiStream<hm::ClientHealthMessage, hm::PlatformHealthMessage>;

// One stream on a channel of its own. The test keeps only a weak reference to
// the channel, so it sees when the channel is freed.
struct Opened {
  std::unique_ptr<Stream> stream;  // touched on the runtime only
  std::weak_ptr<::grpc::Channel> channel;
};

boost::asio::awaitable<void> openOn(connectors::grpc::Transport& transport, const std::string& addressArgument,
                                    const std::shared_ptr<std::promise<bool>>& doneArgument, Opened& opened) {
  const std::string address = addressArgument;
  const auto done = doneArgument;
  const auto channel = connectors::grpc::Transport::channel(address);
  const std::chrono::steady_clock::duration limit = 5s;
  const auto connected = co_await transport.connect(channel, limit);
  if (!connected) {
    done->set_value(false);
    co_return;
  }
  const auto stub = std::shared_ptr<HealthServices::V1::HealthService::Stub>(
      HealthServices::V1::HealthService::NewStub(channel));
  const Stream::Opener opener = [stub](::grpc::ClientContext* context, Stream::Reactor* reactor) {
    stub->async()->RegisterForHealthMessagesStream(context, reactor);
  };
  opened.stream = Stream::open(transport, opener);
  opened.channel = channel;
  done->set_value(true);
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

  Opened& open() {
    Opened& opened = opened_.emplace_back();
    auto done = std::make_shared<std::promise<bool>>();
    auto connected = done->get_future();
    // The callable outlives the lazily started task; the arguments it passes must too.
    harness_.spawnHelper([this, address = peer_.address(), done, &opened] {
      return openOn(transport(), address, done, opened);
    });
    EXPECT_EQ(connected.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(connected.get());
    return opened;
  }

  void drop(Opened& opened) {
    harness_.runOnRuntime([&] { opened.stream.reset(); });
  }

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
  std::deque<Opened> opened_;
};

TEST_F(TransportTest, EndedCallsAreFreedOnTheRuntimeAndIdleWaitsForEveryCall) {
  Opened& first = open();
  Opened& second = open();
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
  Opened& third = open();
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
