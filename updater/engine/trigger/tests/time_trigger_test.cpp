/*
 * Tests TimeTrigger::execute. firstCheck sends "check" after about one second and logs exactly two
 * debug records. A full channel drops the message and logs the trigger's debug form. A channel
 * without receivers ends the program.
 */
#include "updater/engine/trigger/time_trigger.h"

#include <gtest/gtest.h>

#include "updater/common/log/capture_log.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/trigger/channels.h"

namespace {

using namespace std::chrono_literals;
using updater::log::Level;

TEST(UpdTimeTrigger, FirstCheckFiresAfterAboutOneSecondWithCheck) {
  updater::log::CaptureLog capture;
  updater::runtime::Runtime runtime(1);
  auto [senders, receivers] = updater::trigger::channels::make();
  const auto start = std::chrono::steady_clock::now();
  auto trigger = updater::trigger::firstCheck(senders.check);
  auto handle = updater::runtime::spawn(runtime.executor(), [&] { return trigger.execute(); });
  // Runs one handler at a time, each with a 3 s limit, and stops as soon as the task finishes.
  // This keeps the measured time close to the trigger's own delay.
  while (!handle.isFinished() && runtime.context().run_one_for(3s) > 0) {
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 1s);
  // The one-second interval with under a second of slack, so a much later fire fails the test.
  EXPECT_LT(elapsed, 2s);
  EXPECT_EQ(receivers.check.tryReceive(), "check");
  const std::vector<updater::log::CapturedRecord> expected{
      {"updater::trigger", Level::Debug, "Timetrigger scheduled for First Check"},
      {"updater::trigger", Level::Debug, "Timetrigger fired for First Check"}};
  // Compared as the full record list, so any extra record under any target fails the test.
  EXPECT_EQ(capture.records(), expected);
}

TEST(UpdTimeTrigger, FullChannelDropsTheMessageWithTheTriggersDebugForm) {
  updater::log::CaptureLog capture;
  updater::runtime::Runtime runtime(1);
  auto [senders, receivers] = updater::trigger::channels::make();
  // Fills the check slot first, so the trigger's own send finds it full.
  senders.check.trySend("check");
  updater::trigger::TimeTrigger trigger{"Check", 0s, "Check", senders.check};
  updater::runtime::spawn(runtime.executor(), [&] { return trigger.execute(); });
  runtime.context().run_for(1s);
  // An interval of 0s prints as "0ns", and the sender prints only as a placeholder.
  EXPECT_TRUE(capture.contains("channel is full for TimeTrigger { name: \"Check\", interval: 0ns, message: "
                               "\"Check\", sender: Sender { .. } }"));
  EXPECT_EQ(receivers.check.tryReceive(), "check");
  // Only the pre-filled "check" remains; the trigger's "Check" was dropped, not queued.
  EXPECT_EQ(receivers.check.tryReceive(), std::nullopt);
}

void fireWithoutReceiver() {
  updater::runtime::Runtime runtime(1);
  auto [senders, receivers] = updater::trigger::channels::make();
  { auto gone = std::move(receivers); }
  updater::trigger::TimeTrigger trigger{"Reconcile", 0s, "Reconcile", senders.reconcile};
  updater::runtime::spawn(runtime.executor(), [&] { return trigger.execute(); });
  runtime.context().run_for(1s);
}

TEST(UpdTimeTrigger, ChannelWithoutReceiverEndsTheProgram) {
  EXPECT_EXIT(fireWithoutReceiver(), ::testing::ExitedWithCode(101), "");
}

}  // namespace
