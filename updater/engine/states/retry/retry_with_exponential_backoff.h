// Named retry policies of the engine's backend, daemon and report requests:
// `tries` failed attempts are each followed by a wait of
// min(base^attempt, max_delay) seconds, then one last attempt decides.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "updater/common/log/log.h"
#include "updater/engine/runtime/sleep.h"

namespace updater::states::retry {

struct RetryWithExponentialBackoff {
  std::string name;
  std::uint32_t max_delay;  // seconds
  std::uint8_t tries;
  std::uint8_t base;

  // base^attempt in wrapping 32-bit arithmetic, capped at max_delay.
  static std::chrono::seconds delay(std::uint32_t maxDelay, std::uint8_t base, std::uint8_t attempt) noexcept;

  // Runs `operation` (a callable returning an awaitable of an expected value)
  // under the policy; completes with its value or the last attempt's error.
  // Each intermediate error is logged with its display form and dropped.
  // Await the result at once: the arguments are read when it starts.
  template <typename Operation>
  static auto for_err_async(const RetryWithExponentialBackoff& policy, const Operation& operation,
                            const runtime::Sleeper& sleep = runtime::realSleeper()) -> decltype(operation());
};

// The engine's named policies.
RetryWithExponentialBackoff checkForUpdate();
RetryWithExponentialBackoff getLocalModules();
RetryWithExponentialBackoff download();
RetryWithExponentialBackoff install();
RetryWithExponentialBackoff reportCompletion();
RetryWithExponentialBackoff sendCurrentState();

std::string waitText(std::chrono::seconds wait);

template <typename Operation>
auto RetryWithExponentialBackoff::for_err_async(const RetryWithExponentialBackoff& policyArgument,
                                                const Operation& operationArgument,
                                                const runtime::Sleeper& sleepArgument) -> decltype(operationArgument()) {
  // Copied before the first wait. Reference parameters, not values: GCC 12
  // mishandles coroutine parameters of class types that own memory.
  const RetryWithExponentialBackoff policy = policyArgument;
  Operation operation = operationArgument;
  const runtime::Sleeper sleep = sleepArgument;
  for (std::uint8_t attempt = 1; attempt <= policy.tries; ++attempt) {
    auto result = co_await operation();
    if (result) co_return result;
    const auto wait = delay(policy.max_delay, policy.base, attempt);
    UPD_WARN("updater::states::retry", "Operation '{}' failed: {}. Waiting {}", policy.name, result.error(),
             waitText(wait));
    co_await sleep(wait);
    if (attempt == 255) break;
  }
  co_return co_await operation();
}

}  // namespace updater::states::retry
