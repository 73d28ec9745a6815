// Cost of one vehicle payload from the SDK's payload callback to a woken
// watcher of the vehicle state (handler decode, state mutex, publish, post
// into the io_context, watcher resumed), beside a bare protobuf parse of the
// same payload plus one post. Prints nanoseconds per payload and the ratio
// (ours / floor).
//   bench_updater_vehicle_topic [iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "bench_vehicle.pb.h"
#include "updater/engine/runtime/unbounded_channel.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/trigger/channels.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"
#include "updater/engine/vehicle_connector/vehicle_state/watch/vehicle_state_provider.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using updater::vehicle_connector::vehicle_state::Configuration;
using updater::vehicle_connector::vehicle_state::VehicleState;

// Mean nanoseconds per call over one round; both rounds pay the same std::function dispatch, so it
// cancels out in the ratio.
double timeRound(int iterations, const std::function<void(int)>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) call(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

// A volatile store cannot be optimised away, so both paths really compute the value they write.
volatile bool g_sink;

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 100000;
  // A concurrency hint of 1 matches the single thread that polls this context.
  asio::io_context context(1);

  auto [senders, receivers] = updater::trigger::channels::make();
  auto [configSender, configReceiver] = updater::runtime::makeUnbounded<Configuration>();
  auto [stateSender, stateReceiver] = updater::runtime::makeWatch(VehicleState{});
  auto sharedSender = std::make_shared<updater::runtime::WatchSender<VehicleState>>(std::move(stateSender));
  updater::vehicle_connector::vehicle_state::watch::VehicleStateProvider provider(configSender, senders.flash_alert,
                                                                                  sharedSender);
  long woken = 0;
  auto watcher = [&woken, receiver = stateReceiver]() mutable -> asio::awaitable<void> {
    while (co_await receiver.changed()) {
      g_sink = receiver.borrow().is_clamp15_on;
      ++woken;
    }
  };
  asio::co_spawn(context, watcher, asio::detached);
  // This first poll runs the watcher until it suspends in changed(), so each later poll only
  // resumes it.
  context.poll();

  bench_vehicle::StatefulBool on;
  on.set_status(1);
  on.set_value(true);
  bench_vehicle::StatefulBool off;
  off.set_status(1);
  // The off message leaves value at its default false, so payloads[0] and payloads[1] carry
  // different values.
  const std::string payloads[2] = {on.SerializeAsString(), off.SerializeAsString()};
  const std::string topic(updater::vehicle_connector::handlers::kClamp15Topic);

  auto ours = [&](int i) {
    // Alternating values, so that every payload changes the state.
    provider.receive(topic, cl_sdk_sys::Status::Ok, payloads[i & 1]);
    // Polling inside the measured call runs the posted resumption, so the watcher wakes before the
    // call returns.
    context.poll();
  };
  auto floor = [&](int i) {
    bench_vehicle::StatefulBool message;
    message.ParseFromString(payloads[i & 1]);
    const bool value = message.value();
    // The floor pays one parse, one post and one poll of the same context, which is the lower
    // bound ours is compared with.
    asio::post(context, [value] { g_sink = value; });
    context.poll();
  };

  double a = timeRound(iterations, ours);
  double b = timeRound(iterations, floor);
  // Interleaving the rounds and keeping the minimum of nine for each side reduces scheduler and
  // cache noise.
  for (int round = 0; round < 8; ++round) {
    a = std::min(a, timeRound(iterations, ours));
    b = std::min(b, timeRound(iterations, floor));
  }
  // woken adds up the wake-ups across all nine ours rounds, not just the fastest one.
  std::printf("payload to woken watcher: %.1f ns (%ld wake-ups), protobuf parse + post: %.1f ns, ratio %.2f "
              "(target <= 1.10)\n",
              a, woken, b, a / b);
  return 0;
}
