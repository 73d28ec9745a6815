/*
 * Tests break_if_condition_fails with privacy_is_off as the condition. A table runs each case on
 * its own runtime and watch, drives the context by hand, and checks the result, whether the
 * operation started and that its frame was destroyed. A second test aborts the calling task while
 * both branches wait and expects operation_aborted rather than an empty result.
 */
#include "updater/engine/states/break_if/break_if_condition_fails.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/runtime/task_handle.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using updater::states::break_if_condition_fails;
using updater::vehicle_connector::vehicle_state::VehicleState;

// Sets its flag when the operation's frame goes, however it ends.
struct Dropped {
  bool* flag;
  // Runs on normal completion and when the race destroys a cut-off frame alike.
  ~Dropped() { *flag = true; }
};

TEST(UpdBreakIf, TheOperationRunsOnlyWhileTheConditionHolds) {
  enum class During { Nothing, ClampOff, PrivacyOn, SenderGone };
  struct Case {
    const char* name;
    VehicleState initial;
    During during;
    std::optional<int> expected;
    bool started;
  };
  // Setting the third field, as the privacy cases do, breaks the condition; this state keeps it.
  const VehicleState plain{true, true, false};
  const Case cases[] = {
      {"condition holds", plain, During::Nothing, 7, true},
      {"a change that keeps the condition", plain, During::ClampOff, 7, true},
      {"privacy before the start", VehicleState{true, true, true}, During::Nothing, std::nullopt, false},
      {"privacy while waiting", plain, During::PrivacyOn, std::nullopt, true},
      {"vehicle state gone", plain, During::SenderGone, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    updater::runtime::Runtime runtime(1);
    auto [senderValue, watcher] = updater::runtime::makeWatch(c.initial);
    // Held by pointer so the SenderGone case can destroy it mid-run, which closes the watch.
    auto sender = std::make_unique<updater::runtime::WatchSender<VehicleState>>(std::move(senderValue));
    bool started = false;
    bool dropped = false;
    bool release = false;
    bool done = false;
    std::optional<int> result;
    // The operation waits in steps until released, so a change can reach it mid-way.
    auto operation = [&]() -> asio::awaitable<int> {
      started = true;
      Dropped guard{&dropped};
      while (!release) co_await updater::runtime::sleepFor(1ms);
      co_return 7;
    };
    asio::co_spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
      result = co_await break_if_condition_fails(&VehicleState::privacy_is_off, watcher, operation);
      done = true;
    }, asio::detached);
    const auto runUntil = [&](const auto& condition) {
      const auto limit = std::chrono::steady_clock::now() + 10s;
      while (!condition() && std::chrono::steady_clock::now() < limit) runtime.context().run_one_for(10ms);
    };
    // Stops once the operation has started, or once the call ended without starting it because the
    // condition failed up front.
    runUntil([&] { return started || done; });
    switch (c.during) {
      case During::Nothing:
        break;
      case During::ClampOff:
        // Changes only the first field: the guard wakes, finds the condition still holding and
        // keeps waiting.
        sender->send(VehicleState{false, true, false});
        break;
      case During::PrivacyOn:
        sender->send(VehicleState{true, true, true});
        break;
      case During::SenderGone:
        sender.reset();
        break;
    }
    // A broken condition ends the wait without a release.
    if (c.expected) {
      // Twenty 1 ms steps must not finish the call: only the release ends a case whose condition
      // holds.
      for (int i = 0; i < 20; ++i) runtime.context().run_one_for(1ms);
      EXPECT_FALSE(done);
      release = true;
    }
    runUntil([&] { return done; });
    ASSERT_TRUE(done);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(started, c.started);
    // dropped equals started: a started operation's frame is gone whether it finished or was cut
    // off.
    EXPECT_EQ(dropped, c.started);
  }
}

// An aborted caller must not mistake the cut-off race for a broken condition:
// callers treat "nothing" as privacy having come on.
TEST(UpdBreakIf, AnAbortWhileBothBranchesWaitEndsTheCallerAsAborted) {
  updater::runtime::Runtime runtime(1);
  auto [sender, watcher] = updater::runtime::makeWatch(VehicleState{true, true, false});
  bool started = false;
  bool dropped = false;
  bool returned = false;
  bool aborted = false;
  auto operation = [&]() -> asio::awaitable<int> {
    started = true;
    Dropped guard{&dropped};
    // Sleeps an hour, so only the abort can end it.
    co_await updater::runtime::sleepFor(1h);
    co_return 7;
  };
  auto task = updater::runtime::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    try {
      auto result = co_await break_if_condition_fails(&VehicleState::privacy_is_off, watcher, operation);
      (void)result;
      returned = true;
    } catch (const boost::system::system_error& e) {
      aborted = e.code() == asio::error::operation_aborted;
      // Rethrown so the task itself ends with the error.
      throw;
    }
  });
  const auto runUntil = [&](const auto& condition) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < limit) runtime.context().run_one_for(10ms);
  };
  runUntil([&] { return started; });
  ASSERT_TRUE(started);
  // Aborted after the start, so both branches are waiting.
  task.abort();
  runUntil([&] { return task.isFinished(); });
  ASSERT_TRUE(task.isFinished());
  EXPECT_FALSE(returned);
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(dropped);
}

}  // namespace
