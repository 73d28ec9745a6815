#include "common/process/signal_waiter.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace edge_process {
namespace {

using namespace std::chrono_literals;

// Signals sent to the whole process reach the waiter's thread, one after the
// other, and never end the process.
TEST(SignalWaiter, TakesEachShutdownSignalOnItsOwnThread) {
  SignalWaiter::blockShutdownSignals();  // gtest has started no thread
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> taken;  // guarded by mutex
  bool onOtherThread = true;  // guarded by mutex
  const pthread_t self = pthread_self();
  {
    SignalWaiter waiter(
        [&](int signalNumber) {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof(name));
          std::lock_guard lock(mutex);
          taken.push_back(signalNumber);
          onOtherThread = onOtherThread && !pthread_equal(pthread_self(), self) && std::string(name) == "t_signals";
          changed.notify_all();
        },
        "t_signals");
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return taken.size() == 1; }));
    }
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return taken.size() == 2; }));
  }
  EXPECT_EQ(taken, (std::vector<int>{SIGTERM, SIGINT}));
  EXPECT_TRUE(onOtherThread);
}

TEST(SignalWaiter, EndsWithoutASignal) {
  SignalWaiter::blockShutdownSignals();
  bool called = false;
  { SignalWaiter waiter([&](int) { called = true; }, "t_signals"); }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace edge_process
