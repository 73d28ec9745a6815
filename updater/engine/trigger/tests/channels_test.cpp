/*
 * Tests Receivers::receive on a runtime. Cancelling a waiting receive consumes nothing. Random
 * polling produces both check-first and reconcile-first orders. A flash alert sent from another
 * thread wakes the waiter. A channel with no senders left ends the program.
 */
#include "updater/engine/trigger/channels.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/task_handle.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using updater::trigger::channels::CheckTrigger;
using updater::trigger::channels::ReconcileTrigger;

TEST(UpdTriggerChannels, CancelledReadyConsumesNothingEvenWhenATriggerArrivesInTheSameTick) {
  updater::runtime::Runtime runtime(1);
  auto [senders, receivers] = updater::trigger::channels::make();
  bool received = false;
  // The task only records whether receive ever returned. It never inspects the trigger.
  auto ready = updater::runtime::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    co_await receivers.receive();
    received = true;
  });
  // Let Ready start waiting, then send and cancel in one handler: the doorbell
  // wake-up and the cancellation are queued together.
  asio::post(runtime.context(), [&] {
    asio::post(runtime.context(), [&] {
      // trySend returns nullopt on success, so the check is accepted into its slot before the
      // abort.
      EXPECT_EQ(senders.check.trySend("CloudConnector"), std::nullopt);
      ready.abort();
    });
  });
  runtime.context().run_for(1s);
  EXPECT_TRUE(ready.isFinished());
  EXPECT_FALSE(received);
  // The trigger is still in the check slot, so the aborted receive took nothing.
  EXPECT_EQ(receivers.check.tryReceive(), "CloudConnector");
}

TEST(UpdTriggerChannels, BothOrdersOccurAndTheOtherTriggerWaits) {
  updater::runtime::Runtime runtime(1);
  auto [senders, receivers] = updater::trigger::channels::make();
  int checkFirst = 0;
  int reconcileFirst = 0;
  auto body = [&]() -> asio::awaitable<void> {
    // Check comes first for starts 0 and 2, and reconcile only for start 1. That is a chance of 1
    // in 3 per round. The chance that reconcile never comes first in 60 rounds is (2/3)^60, about
    // 3e-11.
    for (int i = 0; i < 60; ++i) {
      // Both slots are empty at the start of each round, because the previous round received both
      // triggers.
      senders.check.trySend("check");
      senders.reconcile.trySend("Reconcile");
      const auto first = co_await receivers.receive();
      // The second receive must return the other trigger, since the first one consumed only its
      // own.
      const auto second = co_await receivers.receive();
      if (std::holds_alternative<CheckTrigger>(first)) {
        ++checkFirst;
        EXPECT_TRUE(std::holds_alternative<ReconcileTrigger>(second));
      } else {
        ++reconcileFirst;
        EXPECT_TRUE(std::holds_alternative<CheckTrigger>(second));
      }
    }
  };
  asio::co_spawn(runtime.executor(), body, asio::detached);
  runtime.context().run_for(5s);
  EXPECT_EQ(checkFirst + reconcileFirst, 60);
  EXPECT_GT(checkFirst, 0);
  EXPECT_GT(reconcileFirst, 0);
}

TEST(UpdTriggerChannels, AFlashAlertFromAnotherThreadWakesReady) {
  updater::runtime::Runtime runtime(1);
  auto [senders, receivers] = updater::trigger::channels::make();
  std::optional<updater::trigger::channels::Trigger> got;
  auto body = [&]() -> asio::awaitable<void> { got = co_await receivers.receive(); };
  asio::co_spawn(runtime.executor(), body, asio::detached);
  // The thread gets its own copy of the flash alert sender, so it sends through a sender that the
  // test's Senders does not use.
  std::thread network([s = senders.flash_alert] {
    std::this_thread::sleep_for(20ms);  // Ready waits meanwhile; the send must wake it
    // The alert is stamped with the current time and names the module "nav", which the receiving
    // side checks.
    EXPECT_EQ(s.trySend({std::chrono::steady_clock::now(), "nav"}), std::nullopt);
  });
  runtime.context().run_for(2s);
  network.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<updater::trigger::channels::FlashAlert>(*got).module, "nav");
}

void receiveWithoutReconcileSender() {
  updater::runtime::Runtime runtime(1);
  auto [senders, receivers] = updater::trigger::channels::make();
  { auto gone = std::move(senders.reconcile); }
  auto body = [&]() -> asio::awaitable<void> { co_await receivers.receive(); };
  asio::co_spawn(runtime.executor(), body, asio::detached);
  runtime.context().run_for(2s);
}

TEST(UpdTriggerChannels, ReadyEndsTheProgramWhenEverySenderOfAChannelIsGone) {
  // The death test runs the function in a child process. It expects exit code 101 and accepts any
  // output.
  EXPECT_EXIT(receiveWithoutReconcileSender(), ::testing::ExitedWithCode(101), "");
}

}  // namespace
