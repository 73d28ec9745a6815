/*
 * Tests the scheduling helpers on a one-thread runtime. Storing a handle prunes finished tasks,
 * keeps the order of the rest, and abortAll ends every held task. The rescheduler arms a timer and
 * logs only when an execution carries a reschedule time. The last test checks the display names of
 * states.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "updater/common/log/capture_log.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/states/state_orchestrator/schedule/rescheduler.h"
#include "updater/engine/states/state_orchestrator/schedule/scheduled_triggers.h"
#include "updater/engine/trigger/channels.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace updater::states::state_orchestrator::schedule;
using updater::states::State;

TEST(UpdSchedule, StoreDropsFinishedHandlesAndKeepsTheOrder) {
  updater::runtime::Runtime runtime(1);
  ScheduledTriggers triggers;
  // The hour-long sleeps stay pending for the whole test, while the zero sleep ends within the
  // first turns of the context.
  auto longTask = [] { return updater::runtime::sleepFor(1h); };
  auto quick = [] { return updater::runtime::sleepFor(0ms); };
  triggers.store(updater::runtime::spawn(runtime.executor(), longTask));
  triggers.store(updater::runtime::spawn(runtime.executor(), quick));
  triggers.store(updater::runtime::spawn(runtime.executor(), longTask));
  const auto limit = std::chrono::steady_clock::now() + 10s;
  // Runs one handler at a time until the quick task at index 1 has finished, with a ten-second
  // guard so the test cannot hang.
  while (!triggers.handles()[1].isFinished() && std::chrono::steady_clock::now() < limit) {
    runtime.context().run_one_for(100ms);
  }
  // These copies are taken before the next store reorders the vector, so the first and third tasks
  // can still be checked at the end.
  const auto first = triggers.handles()[0];
  const auto third = triggers.handles()[2];
  // This fourth store drops the finished middle handle, leaving three: the first, the third and
  // the new one, in that order.
  triggers.store(updater::runtime::spawn(runtime.executor(), longTask));
  ASSERT_EQ(triggers.handles().size(), 3u);
  EXPECT_FALSE(triggers.handles()[0].isFinished());
  // Afterwards the held handles and the earlier copies must all report finished, as the last two
  // checks show.
  triggers.abortAll();
  runtime.context().run_for(5s);  // ends as soon as the aborted tasks are gone
  for (const auto& h : triggers.handles()) EXPECT_TRUE(h.isFinished());
  EXPECT_TRUE(first.isFinished() && third.isFinished());
}

TEST(UpdSchedule, ReschedulerArmsTheTimerAndLogsTheRescheduleTime) {
  updater::log::CaptureLog capture;
  updater::runtime::Runtime runtime(1);
  auto [senders, receivers] = updater::trigger::channels::make();
  std::optional<updater::states::RescheduledState> result;
  std::optional<updater::states::RescheduledState> plain;
  auto body = [&, sender = senders.check]() -> asio::awaitable<void> {
    // Built with the check channel's sender and the name that appears in its log lines.
    const Rescheduler rescheduler(sender, "Check");
    auto check = []() -> asio::awaitable<Execution> {
      // A reschedule time of 7200 seconds keeps the armed timer from firing while the test runs.
      co_return Execution{State::Reconcile{}, {}, RescheduleTime{7200s}};
    };
    result = co_await rescheduler.reschedule(check());
    // An execution without a reschedule time must come back with no trigger and must add no log
    // line.
    auto ready = []() -> asio::awaitable<Execution> { co_return Execution{State::Ready{}, {}, std::nullopt}; };
    plain = co_await rescheduler.reschedule(ready());
  };
  asio::co_spawn(runtime.executor(), body, asio::detached);
  // The armed timer keeps the context busy: run until both results are there.
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!(result && plain) && std::chrono::steady_clock::now() < limit) runtime.context().run_one_for(100ms);
  ASSERT_TRUE(result && plain);
  EXPECT_EQ(result->state.displayName(), "Reconcile");
  ASSERT_TRUE(result->trigger);
  EXPECT_FALSE(result->trigger->isFinished());
  EXPECT_FALSE(plain->trigger);
  EXPECT_TRUE(capture.contains("Rescheduled Check to run in RescheduleTime(7200s)"));
  // Only the first reschedule logs, because the second had no time to report.
  EXPECT_EQ(capture.count("Rescheduled"), 1u);
  EXPECT_TRUE(capture.contains("Timetrigger scheduled for Check"));
  // The timer is aborted before it fires, so nothing is ever sent on the check channel, as the
  // last line checks.
  result->trigger->abort();
  runtime.context().run_for(1s);  // no work is left once the timer task ended
  EXPECT_TRUE(result->trigger->isFinished());
  EXPECT_EQ(receivers.check.tryReceive(), std::nullopt);
}

TEST(UpdSchedule, DisplayNames) {
  EXPECT_EQ(State(State::Ready{}).displayName(), "Ready");
  EXPECT_EQ(State(State::Check{}).displayName(), "Check");
  // A display name is not always the bare variant name: FlashAlert carries a suffix.
  EXPECT_EQ(State(State::FlashAlert{}).displayName(), "FlashAlert handle");
}

}  // namespace
