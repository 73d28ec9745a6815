/*
 * Computes the backoff wait by repeated multiplication and defines the engine's named policies,
 * each listed as name, max delay in seconds, tries and base.
 */
#include "updater/engine/states/retry/retry_with_exponential_backoff.h"

#include <algorithm>

namespace updater::states::retry {

std::chrono::seconds RetryWithExponentialBackoff::delay(std::uint32_t maxDelay, std::uint8_t base,
                                                        std::uint8_t attempt) noexcept {
  std::uint32_t power = 1;
  for (std::uint8_t i = 0; i < attempt; ++i) power *= base;  // wraps like the 32-bit power it stands for
  return std::chrono::seconds(std::min(power, maxDelay));
}

std::string waitText(std::chrono::seconds wait) { return std::to_string(wait.count()) + "s"; }

RetryWithExponentialBackoff checkForUpdate() { return {"check for update", 120, 4, 5}; }
RetryWithExponentialBackoff getLocalModules() { return {"get local modules", 120, 4, 2}; }
RetryWithExponentialBackoff download() { return {"download", 30, 3, 2}; }
// Install has five tries with base 2, so it waits 2, 4, 8 and 16 seconds, then 30 seconds because
// 32 exceeds the cap, before the sixth and last attempt.
RetryWithExponentialBackoff install() { return {"install", 30, 5, 2}; }
RetryWithExponentialBackoff reportCompletion() { return {"report completion", 120, 10, 5}; }
RetryWithExponentialBackoff sendCurrentState() { return {"send current state", 30, 4, 5}; }

}  // namespace updater::states::retry
