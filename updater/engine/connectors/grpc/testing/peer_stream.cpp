/*
 * Lets a blocking test thread open a health stream by running the opening as a detached coroutine
 * on the runtime and taking its outcome through a promise. The coroutine connects a channel of the
 * stream's own, then opens the call; dropping goes the same way, posted to the runtime and waited
 * for.
 */
#include "updater/engine/connectors/grpc/testing/peer_stream.h"

#include <chrono>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "health_services.grpc.pb.h"

namespace connectors::grpc::testing {
namespace {

// Bounds the connection wait. The caller waits 5 seconds more, so a connect that runs out of time
// still reports through the promise.
constexpr auto kLimit = std::chrono::seconds(10);

// Shared by the caller and the coroutine, so the promise lives on even when the caller stopped
// waiting.
struct Opening {
  Transport& transport;
  std::string address;
  std::promise<std::optional<PeerStream>> done;
};

boost::asio::awaitable<void> open(std::shared_ptr<Opening> opening) {
  const auto channel = Transport::channel(opening->address);
  const std::chrono::steady_clock::duration limit = kLimit;
  const auto connected = co_await opening->transport.connect(channel, limit);
  if (!connected) {
    opening->done.set_value(std::nullopt);
    co_return;
  }
  const auto stub = std::shared_ptr<HealthServices::V1::HealthService::Stub>(
      HealthServices::V1::HealthService::NewStub(channel));
  const PeerStreamCall::Opener opener = [stub](::grpc::ClientContext* context, ::grpc::CompletionQueue* queue) {
    return stub->PrepareAsyncRegisterForHealthMessagesStream(context, queue);
  };
  // The test keeps the channel only weakly; whatever else holds it decides when it is freed.
  PeerStream opened{PeerStreamCall::open(opening->transport, opener), channel};
  opening->done.set_value(std::move(opened));
}

}  // namespace

std::optional<PeerStream> openPeerStream(const boost::asio::any_io_executor& executor, Transport& transport,
                                         const std::string& address) {
  auto opening = std::make_shared<Opening>(Opening{transport, address, {}});
  auto opened = opening->done.get_future();
  boost::asio::co_spawn(executor, open(opening), boost::asio::detached);
  // Past the limit, the test gets nothing, even if the opening finishes later.
  if (opened.wait_for(kLimit + std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return opened.get();
}

void dropPeerStream(const boost::asio::any_io_executor& executor, PeerStream& opened) {
  std::promise<void> dropped;
  // The lambda captures by reference; the wait below keeps `dropped` and `opened` alive until it
  // has run.
  boost::asio::post(executor, [&] {
    opened.stream.reset();
    dropped.set_value();
  });
  dropped.get_future().wait();
}

}  // namespace connectors::grpc::testing
