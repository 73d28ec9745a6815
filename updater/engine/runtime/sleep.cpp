/*
 * Suspends the calling task on a one-shot timer bound to its own executor.
 */
#include "updater/engine/runtime/sleep.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace updater::runtime {

boost::asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration) {
  const auto executor = co_await boost::asio::this_coro::executor;  // own statement: see blocking.h
  boost::asio::steady_timer timer(executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// The real sleeper forwards each pause unchanged to sleepFor.
Sleeper realSleeper() { return [](std::chrono::steady_clock::duration d) { return sleepFor(d); }; }

}  // namespace updater::runtime
