/*
 * Exercises the engine's task runtime with gtest. Each test builds a Runtime, spawns coroutines on
 * its executor and drives its io context from the test thread with run_for, run_one_for or poll.
 * It then checks locals the coroutines wrote, reading them only after the context stops running.
 * The cases cover blocking-pool jobs and aborting a task that waits on one, panic records and the
 * default end of the program, and zero-capacity rendezvous sends. They also cover raceBoth,
 * trigger slots, the unbounded channel and rings that come after a runtime is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include "updater/common/log/capture_log.h"
#include "updater/engine/runtime/blocking.h"
#include "updater/engine/runtime/notify.h"
#include "updater/engine/runtime/panic.h"
#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/rendezvous.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/runtime/trigger_slot.h"
#include "updater/engine/runtime/unbounded_channel.h"
#include "updater/engine/runtime/watch.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using updater::runtime::Runtime;

TEST(UpdRuntime, TaskAbortedWhileAwaitingABlockingJobCompletesAtOnce) {
  Runtime runtime(2);
  // Both flags are shared pointers because the job keeps running on its pool thread after the task
  // has ended, until release is set at the end of the test.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto jobEnded = std::make_shared<std::atomic<bool>>(false);
  bool sawAbort = false;
  // Spins until released, so the job is still blocked when the abort comes 20 ms in.
  auto job = [release, jobEnded] {
    while (!release->load()) std::this_thread::sleep_for(1ms);
    *jobEnded = true;
    return 5;
  };
  // The catch records that the awaited runBlocking surfaced operation_aborted, and the rethrow
  // keeps the abort propagating out of the task.
  auto handle = updater::runtime::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    try {
      co_await updater::runtime::runBlocking(runtime.blockingPool(), job);
    } catch (const boost::system::system_error& e) {
      sawAbort = e.code() == asio::error::operation_aborted;
      throw;
    }
  });
  // The timer fires on the runtime's context, so abort runs on the thread that runs the task.
  asio::steady_timer kick(runtime.context(), 20ms);
  kick.async_wait([&](auto) { handle.abort(); });
  const auto start = std::chrono::steady_clock::now();
  runtime.context().run_for(5s);
  // If the task stayed bound to the job, run_for would last the full 5 s. Finishing under 2 s
  // shows that the abort ended the wait without the job, which only ends once release is set.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(handle.isFinished());
  EXPECT_TRUE(sawAbort);
  EXPECT_FALSE(*jobEnded);  // still blocked on its thread; its result will be dropped
  *release = true;
}

TEST(UpdRuntime, BlockingJobResultAndExceptionReachTheTask) {
  Runtime runtime(1);
  int value = 0;
  std::string error;
  asio::co_spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    // The job's return value becomes the result of co_await. A job that throws rethrows at the
    // co_await, where the task's own try catches it.
    value = co_await updater::runtime::runBlocking(runtime.blockingPool(), [] { return 42; });
    try {
      co_await updater::runtime::runBlocking(runtime.blockingPool(), []() -> int { throw std::runtime_error("disk"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  }, asio::detached);
  runtime.context().run_for(5s);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(error, "disk");
}

// Sleeps 1 ms before throwing, so the exception leaves the task on a later resumption on the
// runtime.
asio::awaitable<void> failingTask() {
  co_await updater::runtime::sleepFor(1ms);
  throw std::runtime_error("index out of range");
}

TEST(UpdRuntime, ExceptionInATaskThatEndsAloneGivesOnePanicRecordAndTheRuntimeGoesOn) {
  updater::log::CaptureLog capture;
  Runtime runtime(1);
  // The panic text names the line of the spawn call, which is the next line. Inserting a line
  // between the two breaks the expected text.
  const auto line = __LINE__ + 1;
  // With OnPanic::EndTask only this task ends. The second task, spawned below, still runs 20 ms
  // later and sets later.
  auto handle = updater::runtime::spawn(runtime.executor(), failingTask(), updater::runtime::OnPanic::EndTask);
  bool later = false;
  updater::runtime::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    co_await updater::runtime::sleepFor(20ms);
    later = true;
  });
  runtime.context().run_for(5s);
  EXPECT_TRUE(handle.isFinished());
  EXPECT_TRUE(later);
  const auto records = capture.records();
  // Exactly one record is expected: the panic's, at Error level with target "panic". Its text is
  // built from the current thread name, the exception message and the spawn site's file and line.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "panic");
  EXPECT_EQ(records[0].level, updater::log::Level::Error);
  EXPECT_EQ(records[0].text, fmt::format("thread '{}' panicked at 'index out of range': {}:{}",
                                         updater::runtime::currentThreadName(), __FILE__, line));
}

// Without an OnPanic argument, an escaping exception ends the process, so the body runs in a
// death-test child. The test matches the child's stderr and its exit code 101.
TEST(UpdRuntime, ExceptionInATaskEndsTheProgramByDefault) {
  EXPECT_EXIT(
      {
        updater::log::CaptureLog capture;
        updater::runtime::setEndProgramAction([&] {
          // The end-of-program action prints the captured records, showing that the panic record
          // was logged before the process ended.
          std::fprintf(stderr, "records=%zu target=%s\n", capture.records().size(),
                       capture.records().at(0).target.c_str());
        });
        Runtime runtime(1);
        updater::runtime::spawn(runtime.executor(), failingTask());
        runtime.context().run_for(5s);
      },
      ::testing::ExitedWithCode(101), "records=1 target=panic");
}

TEST(UpdRuntime, AbortedTaskEndsWithoutPanicAndDroppingAHandleDoesNotStopIt) {
  updater::log::CaptureLog capture;
  Runtime runtime(1);
  bool ran = false;
  {
    // The handle goes out of scope at once, yet the task is expected to run on and set ran after
    // 10 ms.
    auto dropped = updater::runtime::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
      co_await updater::runtime::sleepFor(10ms);
      ran = true;
    });
  }
  // Only the abort posted next can end this hour-long sleep. The empty capture afterwards shows
  // that an abort logs no panic record.
  auto aborted = updater::runtime::spawn(runtime.executor(), updater::runtime::sleepFor(1h));
  asio::post(runtime.context(), [&] { aborted.abort(); });
  runtime.context().run_for(5s);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(aborted.isFinished());
  EXPECT_TRUE(capture.records().empty());
}

TEST(UpdRuntime, BoundedZeroCapacitySendDecidesBySendResult) {
  Runtime runtime(1);
  auto ex = runtime.executor();
  int taken = 0;
  int received = 0;
  std::vector<updater::runtime::HandOver> outcomes;
  auto [sender, receiver] = updater::runtime::makeRendezvous<int>(ex);
  // The receiver is moved into the coroutine, which later destroys it itself to close the channel
  // while the copied sender is still in use.
  asio::co_spawn(ex, [&, s = sender, r = std::move(receiver)]() mutable -> asio::awaitable<void> {
    // A receiver already waits and the limit is zero: the timer is due in the
    // same moment, yet the value was taken every time.
    for (int i = 0; i < 50; ++i) {
      auto receive = [&r, &received]() -> asio::awaitable<void> {
        if (co_await r.receive()) ++received;
      };
      // Starts a receive for this round, then the zero-length sleep gives it a turn to reach its
      // wait before the send.
      asio::co_spawn(co_await asio::this_coro::executor, receive, asio::detached);
      co_await updater::runtime::sleepFor(0ms);
      // The 0 ms limit is already due. Counting Taken in all 50 rounds shows that a receiver
      // already waiting wins over the expired limit.
      if (co_await s.sendWithin(i, 0ms) == updater::runtime::HandOver::Taken) ++taken;
    }
    // No receive is pending, so after 10 ms the send reports TimedOut.
    outcomes.push_back(co_await s.sendWithin(99, 10ms));  // nobody receives
    { auto gone = std::move(r); }
    // The receiver was destroyed in the block just above, so this send reports Closed.
    outcomes.push_back(co_await s.sendWithin(100, 10ms));
  }, asio::detached);
  runtime.context().run_for(5s);
  EXPECT_EQ(taken, 50);
  EXPECT_EQ(received, 50);
  EXPECT_EQ(outcomes, (std::vector{updater::runtime::HandOver::TimedOut, updater::runtime::HandOver::Closed}));
}

// The receiver's going cancels the waiting send just as the timer would; it
// is the channel closing, and the send learns so at once.
TEST(UpdRuntime, ABoundedSendEndsAsClosedAtOnceWhenTheReceiverGoesWhileItWaits) {
  Runtime runtime(1);
  auto ex = runtime.executor();
  auto [sender, receiver] = updater::runtime::makeRendezvous<int>(ex);
  // The receiver sits in a shared optional so that the second task can destroy it with reset while
  // the first task's send still waits.
  auto held = std::make_shared<std::optional<updater::runtime::RendezvousReceiver<int>>>(std::move(receiver));
  std::optional<updater::runtime::HandOver> outcome;
  std::chrono::steady_clock::duration waited{};
  asio::co_spawn(ex, [&, s = sender]() -> asio::awaitable<void> {
    const auto start = std::chrono::steady_clock::now();
    outcome = co_await s.sendWithin(1, 1h);
    waited = std::chrono::steady_clock::now() - start;
  }, asio::detached);
  asio::co_spawn(ex, [held]() -> asio::awaitable<void> {
    co_await updater::runtime::sleepFor(20ms);
    held->reset();
  }, asio::detached);
  runtime.context().run_for(30s);
  EXPECT_EQ(outcome, updater::runtime::HandOver::Closed);
  // The send's limit is one hour. Ending well under 10 s shows that the receiver's reset ended the
  // wait, not the timer.
  EXPECT_LT(waited, 10s);
}

TEST(UpdRuntime, RaceKeepsTheResultOfAMemberThatCompletedInTheSameMoment) {
  Runtime runtime(1);
  auto ex = runtime.executor();
  std::optional<int> first;
  std::optional<std::string> second;
  asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
    auto a = []() -> asio::awaitable<int> { co_return 1; };
    auto b = []() -> asio::awaitable<std::string> { co_return "koff"; };
    // Neither member suspends, so both finish together and both optionals are expected to hold
    // their values.
    std::tie(first, second) = co_await updater::runtime::raceBoth(a(), b());
  }, asio::detached);
  runtime.context().run_for(5s);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, "koff");

  asio::co_spawn(ex, [&]() -> asio::awaitable<void> {
    auto slow = []() -> asio::awaitable<int> {
      co_await updater::runtime::sleepFor(1h);
      co_return 2;
    };
    auto quick = []() -> asio::awaitable<std::string> { co_return "kon"; };
    std::tie(first, second) = co_await updater::runtime::raceBoth(slow(), quick());
  }, asio::detached);
  // The context stopped after running out of work, so it must be restarted before the second race
  // runs.
  runtime.context().restart();
  runtime.context().run_for(5s);
  // The quick member's completion cuts off the hour-long sleep, leaving the slow member's optional
  // empty.
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(second, "kon");
}

TEST(UpdRuntime, ARaceThatCutsOffAZeroCapacityReceiveIsNoPanic) {
  updater::log::CaptureLog capture;
  Runtime runtime(1);
  auto ex = runtime.executor();
  auto [sender, receiver] = updater::runtime::makeRendezvous<int>(ex);
  std::optional<std::string> winner;
  bool ended = false;
  asio::co_spawn(ex, [&, r = std::move(receiver)]() mutable -> asio::awaitable<void> {
    auto waiting = [&r]() -> asio::awaitable<int> {
      const auto value = co_await r.receive();
      co_return value.value_or(0);
    };
    auto quick = []() -> asio::awaitable<std::string> { co_return "done"; };
    // No one ever sends, so the receive only ends when quick wins and cuts it off. The empty
    // capture shows that this cancellation logs no panic.
    std::tie(std::ignore, winner) = co_await updater::runtime::raceBoth(waiting(), quick());
    ended = true;
  }, asio::detached);
  runtime.context().run_for(2s);
  EXPECT_TRUE(ended);
  EXPECT_EQ(winner, "done");
  EXPECT_TRUE(capture.records().empty());
}

TEST(UpdRuntime, TriggerSlotTellsFullFromClosedAndAClosedSenderFailsAtOnce) {
  auto doorbell = std::make_shared<updater::runtime::Notify>();
  auto [sender, receiver] = updater::runtime::makeSlot<std::string>(doorbell);
  // The default capacity is one: the first send fills the slot, and the second fails with Full and
  // drops its element.
  EXPECT_EQ(sender.trySend("check"), std::nullopt);
  EXPECT_EQ(sender.trySend("Check"), updater::runtime::SendError::Full);

  // Closed for good, also once the slot is free again; the element is dropped.
  auto closing = sender;
  // close sets only this copy's own flag. trySend checks that flag under the slot's mutex before
  // checking for room, so Closed is reported even when the slot is full.
  closing.close();
  EXPECT_EQ(closing.trySend("alert"), updater::runtime::SendError::Closed);
  // The element queued before the close is still delivered.
  EXPECT_EQ(receiver.tryReceive(), "check");
  EXPECT_EQ(receiver.tryReceive(), std::nullopt);
  EXPECT_EQ(closing.trySend("later"), updater::runtime::SendError::Closed);
  EXPECT_EQ(receiver.tryReceive(), std::nullopt);

  // The other senders, and a copy of the closed one, deliver as before.
  std::thread later([s = sender] { EXPECT_EQ(s.trySend("second"), std::nullopt); });
  later.join();
  EXPECT_EQ(receiver.tryReceive(), "second");
  // A copy of a closed sender starts open, because the copy constructor leaves m_closed at false.
  const auto copy = closing;
  EXPECT_EQ(copy.trySend("third"), std::nullopt);
  EXPECT_EQ(receiver.tryReceive(), "third");
  { auto gone = std::move(receiver); }
  // Destroying the receiver marks the state receiverGone and clears the queue, so every sender now
  // fails with Closed.
  EXPECT_EQ(sender.trySend("x"), updater::runtime::SendError::Closed);
}

TEST(UpdRuntime, TriggerSlotWithRoomForSeveralHandsThemOnOldestFirstAndRefusesOneMore) {
  auto doorbell = std::make_shared<updater::runtime::Notify>();
  auto [sender, receiver] = updater::runtime::makeSlot<int>(doorbell, 3);
  EXPECT_EQ(sender.capacity(), 3u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(sender.trySend(i), std::nullopt);
  // Values 1 to 3 fill capacity 3, so 4 is refused. Taking 1 frees room for 5, which leaves 2, 3,
  // 5 in oldest-first order.
  EXPECT_EQ(sender.trySend(4), updater::runtime::SendError::Full);
  EXPECT_EQ(receiver.tryReceive(), 1);
  EXPECT_EQ(sender.trySend(5), std::nullopt);
  std::vector<int> taken;
  while (auto value = receiver.tryReceive()) taken.push_back(*value);
  EXPECT_EQ(taken, (std::vector<int>{2, 3, 5}));
  // Senders gone: closed only once nothing is pending any more.
  EXPECT_EQ(sender.trySend(6), std::nullopt);
  { auto gone = std::move(sender); }
  // closed() needs both no senders and an empty queue. The 6 sent before the last sender went is
  // still pending, so the receiver reports closed only after taking it.
  EXPECT_FALSE(receiver.closed());
  EXPECT_EQ(receiver.tryReceive(), 6);
  EXPECT_TRUE(receiver.closed());
}

TEST(UpdRuntime, UnboundedChannelDeliversInOrderFromAnyThreadAndEndsWithItsSenders) {
  Runtime runtime(1);
  auto [sender, receiver] = updater::runtime::makeUnbounded<int>();
  std::vector<int> got;
  bool ended = false;
  asio::co_spawn(runtime.executor(), [&, r = std::move(receiver)]() mutable -> asio::awaitable<void> {
    while (auto v = co_await r.receive()) got.push_back(*v);
    ended = true;
  }, asio::detached);
  // The only sender is moved into the thread. Its destruction at the thread's end drops the sender
  // count to zero and rings the doorbell, which lets receive return nothing once the queue is
  // drained.
  std::thread producer([s = std::move(sender)] {
    for (int i = 0; i < 100; ++i) s.send(i);
  });
  // Joining first means all 100 values and the close are queued before the coroutine runs, so it
  // drains them in order and then ends.
  producer.join();
  runtime.context().run_for(2s);
  EXPECT_TRUE(ended);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), 0);
  EXPECT_EQ(got.back(), 99);
}

// Wake-ups come from other threads (the SDK's network thread, gRPC's
// threads), whose senders may outlive the engine's runtime: a ring after the
// runtime went with its waiting task must not reach that runtime's timers.
TEST(UpdRuntime, ARingAfterTheWaitingRuntimeWentTouchesNothing) {
  updater::runtime::Notify bell;
  auto [sender, receiver] = updater::runtime::makeWatch(1);
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>()> wait;
    std::function<void()> ring;
  };
  // Each case pairs a wait on a Notify or a watch with the ring that would end it. The ring is
  // called only after the runtime has been destroyed.
  const std::vector<Case> cases = {
      {"doorbell", [&]() -> asio::awaitable<void> { co_await bell.notified(); }, [&] { bell.notify(); }},
      {"watch", [&]() -> asio::awaitable<void> { co_await receiver.changed(); }, [&] { EXPECT_TRUE(sender.send(2)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Runtime runtime(1);
      bool waiting = false;
      asio::co_spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
        waiting = true;
        co_await c.wait();
      }, asio::detached);
      while (!waiting) runtime.context().run_one_for(100ms);
      runtime.context().poll();
    }
    // The runtime went at the end of the block above, together with its waiting task. The test
    // expects this ring to complete without touching anything of that runtime.
    c.ring();
  }
}

}  // namespace
