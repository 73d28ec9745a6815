/*
 * Checks the backoff arithmetic and the retry loop. A fake operation counts its calls and fails
 * until a chosen call, and a fake sleeper records each wait instead of pausing, so the waits, call
 * counts, returned error and warnings can be compared exactly. One test uses the default sleeper
 * to show a real timer wait.
 */
#include "updater/engine/states/retry/retry_with_exponential_backoff.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "updater/common/error/error.h"
#include "updater/common/log/capture_log.h"

namespace {

using updater::states::retry::RetryWithExponentialBackoff;
using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(UpdRetry, Delay) {
  // Attempt 0 multiplies nothing, so the power stays 1 and is returned below the cap.
  EXPECT_EQ(RetryWithExponentialBackoff::delay(120, 5, 0), 1s);
  // 5^3 = 125 exceeds the 120-second cap, so the cap is returned.
  EXPECT_EQ(RetryWithExponentialBackoff::delay(120, 5, 3), 120s);
  EXPECT_EQ(RetryWithExponentialBackoff::delay(120, 5, 2), 25s);
  EXPECT_EQ(RetryWithExponentialBackoff::delay(30, 2, 3), 8s);
  // 2^32 wraps to 0 in 32-bit arithmetic.
  EXPECT_EQ(RetryWithExponentialBackoff::delay(120, 2, 32), 0s);
}

struct Attempts {
  int calls = 0;
  std::vector<std::chrono::steady_clock::duration> waits;
  std::optional<updater::Result<int>> result;
};

// succeedAt 0 never matches, since the first call already counts 1, so every call fails.
void run(RetryWithExponentialBackoff policy, int succeedAt, Attempts& r) {
  asio::io_context context;
  auto operation = [&r, succeedAt]() -> asio::awaitable<updater::Result<int>> {
    ++r.calls;
    if (r.calls == succeedAt) co_return r.calls;
    // The warning text shows only the outer context "Request error", while chain() also adds the
    // inner "attempt N", as the download test compares.
    co_return tl::unexpected(updater::Error("attempt " + std::to_string(r.calls)).context("Request error"));
  };
  auto sleeper = [&r](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
    r.waits.push_back(d);
    co_return;
  };
  auto body = [&]() -> asio::awaitable<void> {
    r.result = co_await RetryWithExponentialBackoff::for_err_async(policy, operation, sleeper);
  };
  asio::co_spawn(context, body, asio::detached);
  // run returns once the spawned body ends, since the fake sleeper never suspends on a timer and
  // nothing else is queued.
  context.run();
}

TEST(UpdRetry, AlwaysFailingDownloadRunsFourTimesWithThreeWarnings) {
  updater::log::CaptureLog capture;
  Attempts r;
  run(updater::states::retry::download(), 0, r);
  EXPECT_EQ(r.calls, 4);
  // Download has 3 tries with base 2: it waits 2, 4 and 8 seconds, and the fourth call is the last
  // attempt whose error is returned.
  EXPECT_EQ(r.waits, (std::vector<std::chrono::steady_clock::duration>{2s, 4s, 8s}));
  ASSERT_TRUE(r.result);
  ASSERT_FALSE(*r.result);
  EXPECT_EQ(r.result->error().chain(), "Request error: attempt 4");
  const std::vector<updater::log::CapturedRecord> expected{
      {"updater::states::retry", updater::log::Level::Warn, "Operation 'download' failed: Request error. Waiting 2s"},
      {"updater::states::retry", updater::log::Level::Warn, "Operation 'download' failed: Request error. Waiting 4s"},
      {"updater::states::retry", updater::log::Level::Warn, "Operation 'download' failed: Request error. Waiting 8s"}};
  EXPECT_EQ(capture.records(), expected);
}

TEST(UpdRetry, SuccessEndsTheRetriesAndTheFirstSuccessLogsNothing) {
  updater::log::CaptureLog capture;
  Attempts first;
  run(updater::states::retry::checkForUpdate(), 1, first);
  EXPECT_EQ(first.calls, 1);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(**first.result, 1);

  Attempts third;
  run(updater::states::retry::checkForUpdate(), 3, third);
  EXPECT_EQ(third.calls, 3);
  // Base 5 gives 5 then 25 seconds; the third call succeeds, so no further wait is recorded.
  EXPECT_EQ(third.waits, (std::vector<std::chrono::steady_clock::duration>{5s, 25s}));
  EXPECT_EQ(**third.result, 3);
}

TEST(UpdRetry, RealWaitsAreTimerWaits) {
  // One short real wait: base 1 gives one-second pauses.
  Attempts r;
  asio::io_context context;
  const auto start = std::chrono::steady_clock::now();
  auto operation = [&r]() -> asio::awaitable<updater::Result<int>> {
    ++r.calls;
    co_return updater::fail("no");
  };
  // The fields are name, max delay, tries and base. One failed try waits min(1^1, 1) = 1s, and the
  // last attempt follows, making two calls.
  const RetryWithExponentialBackoff policy{"short", 1, 1, 1};
  auto body = [&]() -> asio::awaitable<void> {
    r.result = co_await RetryWithExponentialBackoff::for_err_async(policy, operation);
  };
  asio::co_spawn(context, body, asio::detached);
  context.run();
  EXPECT_EQ(r.calls, 2);
  // At least a second has passed, so the default sleeper really waited instead of returning at
  // once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
