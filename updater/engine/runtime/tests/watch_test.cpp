/*
 * Tests the watch channel: send replaces the value and wakes each receiver's changed(), borrow
 * reads the value, receiverCount counts receivers, and subscribe adds one. The checks cover a send
 * from another thread that must wake a watcher even with an equal value, and a send without
 * receivers that must fail and keep the old value. They also cover an aborted wait, also one
 * racing a send, that must end without costing another watcher the latest value.
 */
#include "updater/engine/runtime/watch.h"

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/task_handle.h"
#include "testing/eventually.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(UpdWatch, WritersOnOtherThreadsWakeTheWatcherAlsoWithAnEqualValue) {
  updater::runtime::Runtime runtime(1);
  auto [sender, receiver] = updater::runtime::makeWatch(std::string("a"));
  std::vector<std::string> seen;
  asio::co_spawn(runtime.executor(), [&, r = receiver]() mutable -> asio::awaitable<void> {
    while (seen.size() < 2 && co_await r.changed()) seen.push_back(r.borrow());
  }, asio::detached);
  std::thread writer([&] {
    while (sender.receiverCount() < 2) std::this_thread::yield();
    sender.send("b");
  });
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (seen.empty() && std::chrono::steady_clock::now() < limit) runtime.context().run_one_for(100ms);
  writer.join();
  // The second send repeats "b", and the watcher records it again, so an equal value still counts
  // as a change.
  std::thread again([&] { sender.send("b"); });
  again.join();
  runtime.context().restart();
  runtime.context().run_for(2s);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(receiver.borrow(), "b");
}

TEST(UpdWatch, SendWithoutWatchersFailsAndACancelledWaitEnds) {
  auto [sender, receiver] = updater::runtime::makeWatch(1);
  EXPECT_EQ(sender.receiverCount(), 1u);
  {
    auto gone = std::move(receiver);
  }
  EXPECT_EQ(sender.receiverCount(), 0u);
  // With no receiver left, send returns false and the stored value stays 1.
  EXPECT_FALSE(sender.send(2));
  EXPECT_EQ(sender.borrow(), 1);

  updater::runtime::Runtime runtime(1);
  auto watcher = sender.subscribe();
  auto handle = updater::runtime::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    co_await watcher.changed();
  });
  asio::post(runtime.context(), [&] { handle.abort(); });
  runtime.context().run_for(2s);
  EXPECT_TRUE(handle.isFinished());
}

// The abort of a wait races a value sent from another thread: the aborted
// task ends whichever comes first, and a second watcher of the same value
// neither misses the wake-up nor stays behind the latest value.
TEST(UpdWatch, AWaitAbortedWhileAValueArrivesEndsAndOtherWatchersSeeTheLatest) {
  updater::runtime::Runtime runtime(1);
  auto [sender, receiver] = updater::runtime::makeWatch(0);
  int latest = 0;
  asio::co_spawn(runtime.executor(), [&, r = receiver]() mutable -> asio::awaitable<void> {
    while (co_await r.changed()) latest = r.borrow();
  }, asio::detached);
  for (int round = 1; round <= 200; ++round) {
    SCOPED_TRACE(round);
    auto watcher = sender.subscribe();
    bool waiting = false;
    auto handle = updater::runtime::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
      waiting = true;
      co_await watcher.changed();
    });
    // Polls until the new task is waiting, so that the abort and the send below really race.
    ASSERT_TRUE(edge_testing::eventually([&] {
      runtime.context().poll();
      return waiting;
    }));
    asio::post(runtime.context(), [&] { handle.abort(); });
    std::thread writer([&] { sender.send(round); });
    EXPECT_TRUE(edge_testing::eventually([&] {
      runtime.context().poll();
      // Both must hold: the aborted task ended, and the long-lived watcher saw this round's value.
      return handle.isFinished() && latest == round;
    }));
    writer.join();
  }
}

}  // namespace
