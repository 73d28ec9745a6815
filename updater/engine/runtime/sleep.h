#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace updater::runtime {

// A timer wait of the runtime; throws operation_aborted when the task is cancelled.
boost::asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration);

// How a component waits for its pauses; tests inject a shorter or recording one.
using Sleeper = std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)>;
Sleeper realSleeper();

}  // namespace updater::runtime
