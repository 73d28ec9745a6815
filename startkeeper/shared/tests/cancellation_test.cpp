// The cancellation source and its tokens.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "startkeeper/shared/cancellation_token.h"
#include "startkeeper/shared/cancellation_token_source.h"

namespace {

using namespace std::chrono_literals;

class CancellationTest : public ::testing::Test {
 protected:
  // Runs WaitForCancellation of a new token on another thread.
  std::future<void> waitOnOtherThread() {
    // The token moves into the task, so it stays registered until the task ends.
    return std::async(std::launch::async, [token = source_->GetToken()] { token->WaitForCancellation(); });
  }

  std::shared_ptr<CancellationTokenSource> source_ = CancellationTokenSource::create();
};

TEST_F(CancellationTest, CancelWakesWaitersAndAnAlreadyCancelledSourceDoesNotBlock) {
  auto waiter = waitOnOtherThread();
  // A 50 ms timeout only shows that the waiter is still blocked, not that it would never wake.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  source_->Cancel();
  EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(source_->isCancelled());

  source_->GetToken()->WaitForCancellation();  // returns at once
}

TEST_F(CancellationTest, ResetLetsNewTokensBlockUntilTheNextCancel) {
  source_->Cancel();
  source_->reset();
  EXPECT_FALSE(source_->isCancelled());
  auto waiter = waitOnOtherThread();
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  source_->Cancel();
  EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
}

TEST_F(CancellationTest, SecondCancelKeepsTheFlagAndWakesAgain) {
  source_->Cancel();
  source_->Cancel();
  EXPECT_TRUE(source_->isCancelled());
  // The wait finishes because the flag stays set, not because of either notification.
  EXPECT_EQ(waitOnOtherThread().wait_for(10s), std::future_status::ready);
}

TEST_F(CancellationTest, DestroyedTokensLeaveTheRegistry) {
  auto kept = source_->GetToken();
  {
    auto gone = source_->GetToken();
    EXPECT_EQ(source_->tokenCount(), 2u);
  }
  // Destroying a token removes its condition variable from the source's set.
  EXPECT_EQ(source_->tokenCount(), 1u);
  source_->Cancel();
  kept->WaitForCancellation();
}

TEST_F(CancellationTest, TimedWaitEndsOnCancelOnWakeWithStopOrAfterTheLimit) {
  auto token = source_->GetToken();
  // With no cancel and no stop, the timed wait runs out and returns false.
  EXPECT_FALSE(token->WaitForCancellationFor(20ms));

  std::atomic<bool> stop{false};
  // stop is only checked when the waiter wakes, so setting it alone does not end the wait.
  auto stopped = std::async(std::launch::async, [&] { return token->WaitForCancellationFor(60s, [&] { return stop.load(); }); });
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  stop = true;
  // Wake notifies the token's variable, so the waiter evaluates stop again and returns true.
  token->Wake();
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(stopped.get());

  // The same token is reused, and cancellation ends its timed wait with true.
  auto cancelled = std::async(std::launch::async, [&] { return token->WaitForCancellationFor(60s); });
  source_->Cancel();
  ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(cancelled.get());
}

// A waiter that has just found the flag clear must not miss the Cancel that
// follows: over many rounds, every waiter ends.
TEST_F(CancellationTest, CancelRacingWaitLosesNoWakeUp) {
  for (int round = 0; round < 500; ++round) {
    source_->reset();
    auto token = source_->GetToken();
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [&] {
      // started is set just before the wait, so Cancel lands either before the waiter checks the
      // flag or while it sleeps; both must end the wait.
      started.set_value();
      token->WaitForCancellation();
    });
    started.get_future().wait();
    source_->Cancel();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready) << "round " << round;
  }
}

}  // namespace
