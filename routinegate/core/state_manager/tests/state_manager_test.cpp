/*
 * Tests the process-wide state broadcast using listeners that record what they receive in a shared
 * journal. The state and the listener list are global, so SetUp returns to StartAtInit before the
 * case's listeners exist; they never see that change, and the case's first change is never a
 * repeat. The cases cover registration order, repeats, conditional changes, a throwing listener,
 * shutdown while another thread waits, and concurrent changes.
 */
#include "routinegate/core/state_manager/state_manager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using state_manager::IStateManager;
using state_manager::State;

// The concurrency case notifies from several threads, so entries are guarded by the mutex. take()
// empties the journal, so each check sees only the changes since the previous one.
struct Journal {
  std::mutex mutex;
  std::vector<std::pair<std::string, State>> entries;

  void add(const std::string& name, State s) {
    std::lock_guard lock(mutex);
    entries.emplace_back(name, s);
  }
  std::vector<std::pair<std::string, State>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(entries, {});
  }
};

class Listener : public IStateManager {
 public:
  Listener(std::string name, Journal& journal) : name_(std::move(name)), journal_(journal) {}
  // Runs with the broadcast lock held, so it only records and never touches the state.
  void DoRunStateChange(State s) override { journal_.add(name_, s); }

 private:
  std::string name_;
  Journal& journal_;
};

class ThrowingListener : public IStateManager {
 public:
  // The exception leaves the notification loop partway through, so the listeners after this one
  // are skipped for that change.
  void DoRunStateChange(State) override { throw std::runtime_error("listener failed"); }
};

class StateBroadcastTest : public ::testing::Test {
 protected:
  // The state is process-wide: begin every case from StartAtInit, before the
  // case's listeners exist.
  void SetUp() override { IStateManager::setState(state_manager::StartAtInit); }
  Journal journal_;
};

TEST_F(StateBroadcastTest, NotifiesInRegistrationOrderAndForgetsDestroyedListeners) {
  Listener a("A", journal_);
  auto b = std::make_unique<Listener>("B", journal_);
  Listener c("C", journal_);

  ASSERT_TRUE(IStateManager::setState(state_manager::kOFF));
  using E = std::vector<std::pair<std::string, State>>;
  EXPECT_EQ(journal_.take(), (E{{"A", state_manager::kOFF}, {"B", state_manager::kOFF}, {"C", state_manager::kOFF}}));

  // Destroying b unregisters it, so the next change reaches only A and C.
  b.reset();
  ASSERT_TRUE(IStateManager::setState(state_manager::kON));
  EXPECT_EQ(journal_.take(), (E{{"A", state_manager::kON}, {"C", state_manager::kON}}));
}

TEST_F(StateBroadcastTest, SameStateAgainNotifiesNobody) {
  Listener a("A", journal_);
  EXPECT_TRUE(IStateManager::setState(state_manager::kOFF));
  // The state is already kOFF, so the call returns false and notifies nobody.
  EXPECT_FALSE(IStateManager::setState(state_manager::kOFF));
  EXPECT_EQ(journal_.take().size(), 1u);
}

TEST_F(StateBroadcastTest, ConditionalChangeKeepsAChangeMadeFirst) {
  Listener a("A", journal_);
  ASSERT_TRUE(IStateManager::setState(state_manager::kON));
  // The current state is kON, not StartAtInit, so the conditional change is refused.
  EXPECT_FALSE(IStateManager::setStateIf(state_manager::StartAtInit, state_manager::kOFF));
  using E = std::vector<std::pair<std::string, State>>;
  EXPECT_EQ(journal_.take(), (E{{"A", state_manager::kON}}));

  EXPECT_TRUE(IStateManager::setStateIf(state_manager::kON, state_manager::kOFF));
  // The expected state matches, but the target equals the current state, so the change is still
  // refused as a repeat.
  EXPECT_FALSE(IStateManager::setStateIf(state_manager::kOFF, state_manager::kOFF));
  EXPECT_EQ(journal_.take(), (E{{"A", state_manager::kOFF}}));
}

TEST_F(StateBroadcastTest, ThrowingListenerStopsThePassAndReleasesTheLock) {
  Listener a("A", journal_);
  auto thrower = std::make_unique<ThrowingListener>();
  Listener c("C", journal_);

  EXPECT_THROW(IStateManager::setState(state_manager::kOFF), std::runtime_error);
  using E = std::vector<std::pair<std::string, State>>;
  // A was notified before the throw and C was skipped. The state had already been stored as kOFF,
  // so the following kON is a real change and reaches both A and C.
  EXPECT_EQ(journal_.take(), (E{{"A", state_manager::kOFF}}));

  thrower.reset();  // would hang if the pass had kept the lock
  EXPECT_TRUE(IStateManager::setState(state_manager::kON));
  EXPECT_EQ(journal_.take().size(), 2u);
}

// A component that, on shutdown, joins a thread which is itself trying to
// change the state (as the health client does on KON or KOFF).
class JoiningListener : public IStateManager {
 public:
  void DoRunStateChange(State s) override {
    if (s != state_manager::StopAtDeinit) return;
    // The state is stored as StopAtDeinit before the listeners run, so this thread's kON is
    // refused when it first compares. For a caller already waiting on the lock, the timed wait
    // re-checks the state, so join returns either way.
    std::thread t([this] { lateResult = IStateManager::setState(state_manager::kON) ? 1 : 0; });
    t.join();
  }
  std::atomic<int> lateResult{-1};
};

TEST_F(StateBroadcastTest, ShutdownRefusesOnOffAndDoesNotHangOnAWaitingCaller) {
  Listener a("A", journal_);
  JoiningListener joiner;
  ASSERT_TRUE(IStateManager::setState(state_manager::kON));
  journal_.take();

  ASSERT_TRUE(IStateManager::setState(state_manager::StopAtDeinit));
  // 0 means the late kON was refused instead of hanging or being applied.
  EXPECT_EQ(joiner.lateResult.load(), 0);
  EXPECT_FALSE(IStateManager::setState(state_manager::kOFF));
  EXPECT_FALSE(IStateManager::setState(state_manager::kON));
  using E = std::vector<std::pair<std::string, State>>;
  // A saw only StopAtDeinit; the kOFF and kON calls after shutdown were refused.
  EXPECT_EQ(journal_.take(), (E{{"A", state_manager::StopAtDeinit}}));
}

TEST_F(StateBroadcastTest, ConcurrentChangesNeverNotifyARepeat) {
  Listener a("A", journal_);
  std::atomic<int> changes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Neighbouring threads alternate in opposite phase, so many calls repeat the current state
        // and must be refused.
        const State s = ((i + t) % 2 == 0) ? state_manager::kON : state_manager::kOFF;
        if (IStateManager::setState(s)) ++changes;
      }
    });
  }
  for (auto& t : threads) t.join();

  const auto entries = journal_.take();
  // Each successful call notified exactly once. Because the state is compared again under the
  // lock, two consecutive entries can never hold the same state.
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(changes.load()));
  for (std::size_t i = 1; i < entries.size(); ++i) {
    ASSERT_NE(entries[i].second, entries[i - 1].second) << "repeat at " << i;
  }
}

}  // namespace
