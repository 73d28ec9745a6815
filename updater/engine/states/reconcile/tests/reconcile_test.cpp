// Reconcile's entry situations, with the download step and the completion
// tasks played by fakes and the install step against the simulated deployd
// and health connector.
#include "updater/engine/states/reconcile/reconcile.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "updater/common/log/capture_log.h"
#include "updater/engine/states/reconcile/install/tests/install_fixture.h"
#include "updater/engine/trigger/channels.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using updater::states::ChangeSet;
using updater::states::ChangeType;
using updater::states::Module;
using updater::states::context::UpdateContext;
using updater::states::reconcile::Reconcile;
using updater::states::reconcile::download::DownloadStep;
using updater::states::reconcile::install::Install;
using updater::states::reconcile::update_result::UpdateResult;
using updater::vehicle_connector::vehicle_state::VehicleState;

// Either always succeeds or always fails, counting attempts and keeping the last change set. A
// failure's overall_error carries its attempt number, so the test can tell which attempt was
// reported.
class FakeDownload final : public DownloadStep {
 public:
  explicit FakeDownload(bool succeeds) : m_succeeds(succeeds) {}
  asio::awaitable<Outcome> execute_download_state(const ChangeSet& changes) override {
    ++attempts;
    lastChanges = changes;
    UpdateResult result;
    if (m_succeeds) co_return result;
    result.overall_error = "attempt " + std::to_string(attempts);
    co_return tl::unexpected(result);
  }
  int attempts = 0;
  ChangeSet lastChanges;

 private:
  bool m_succeeds;
};

// Records stop/start in call order, each progress report as an update id and overall error pair,
// and the last context start received.
class FakeCompletionTasks final : public updater::states::reconcile::completion_tasks::CompletionTaskControl {
 public:
  void stop() override { calls.push_back("stop"); }
  asio::awaitable<void> try_send_progress(const std::string& updateId, const UpdateResult& result) override {
    progress.emplace_back(updateId, result.overall_error);
    co_return;
  }
  void start(const UpdateContext& context) override {
    calls.push_back("start");
    started = context;
  }
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> progress;  // update id, overall error
  std::optional<UpdateContext> started;
};

class UpdReconcile : public updater::states::reconcile::install::testing::InstallFixture {
 protected:
  updater::log::CaptureLog capture_;
};

// One module, alpha, with a single Add change. The completed variant stamps completed_at an hour
// in the past so isPending rejects it. The flags 1 and 7 let the success case show first_flag
// reset to 0 while second_flag stays 7.
UpdateContext pendingContext(bool completed) {
  Module alpha;
  alpha.name = "alpha";
  alpha.version = "1.0";
  alpha.import_image_ref = "registry.local/alpha:1.0";
  updater::states::context::Update update;
  update.desired_state.modules = {alpha};
  update.desired_state.update_id = "u-1";
  update.change_set = ChangeSet{{ChangeType::Add{alpha}}};
  if (completed) update.completed_at = std::chrono::steady_clock::now() - 1h;
  return UpdateContext{update, 1, 7};
}

TEST_F(UpdReconcile, EntrySituations) {
  enum class Entry { NoUpdate, Pending, Completed };
  // By the cases below, the three values are terminal 15, mobile network and full privacy, in that
  // order.
  const VehicleState ready{true, true, false};
  struct Case {
    const char* name;
    Entry entry;
    VehicleState vehicle;
    bool downloadSucceeds;
    bool deploydReachable;
    bool privacyAtFirstWait;
    // expected
    std::string logged;
    int downloads;
    std::vector<int> waits;  // seconds
    std::optional<std::string> progress;
    bool rescheduled;
    std::size_t installs;  // attempts
    bool installed;
  };
  // The waits list has one entry fewer than the attempts, since no wait follows the last attempt.
  // Only the privacy case stops early: one download attempt, one recorded wait, no progress
  // report. The install failure case makes six attempts, matching six health connector
  // notifications.
  const Case cases[] = {
      {"no update", Entry::NoUpdate, ready, true, true, false, "No pending update.", 0, {}, {}, false, 0, false},
      {"update already completed", Entry::Completed, ready, true, true, false, "No pending update.", 0, {}, {}, false, 0,
       false},
      {"pending, full privacy", Entry::Pending, VehicleState{true, true, true}, true, true, false,
       "FullPrivacy activated. Returning to Ready", 0, {}, {}, false, 0, false},
      {"pending, terminal 15 off", Entry::Pending, VehicleState{false, true, false}, true, true, false,
       "Reconcile not allowed in current Vehicle state", 0, {}, {}, true, 0, false},
      {"pending, no mobile data", Entry::Pending, VehicleState{true, false, false}, true, true, false,
       "Reconcile not allowed in current Vehicle state", 0, {}, {}, true, 0, false},
      {"download always fails", Entry::Pending, ready, false, true, false, "Downloading Images", 4, {2, 4, 8},
       "attempt 4", true, 0, false},
      {"privacy during the download's waits", Entry::Pending, ready, false, true, true, "Downloading Images", 1, {2},
       {}, true, 0, false},
      {"install always fails", Entry::Pending, ready, true, false, false, "Sending to Corvane", 1, {2, 4, 8, 16, 30},
       "Cannot install modules in corvane", true, 6, false},
      {"success", Entry::Pending, ready, true, true, false, "Sending to Corvane", 1, {}, {}, false, 1, true},
  };
  // The registry name here matches the one in alpha's image reference from pendingContext.
  const std::string hosts = writeHosts("10.0.0.5 registry.local\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_.clear();
    auto [vehicleSender, vehicleWatcher] = updater::runtime::makeWatch(c.vehicle);
    std::vector<int> waits;
    // Non-null only in the privacy case. There the first wait switches full privacy on and then
    // sleeps an hour, so only the break condition can end it.
    updater::runtime::WatchSender<VehicleState>* privacySwitch = c.privacyAtFirstWait ? &vehicleSender : nullptr;
    const updater::runtime::Sleeper sleeper = [&waits, privacySwitch](std::chrono::steady_clock::duration d)
        -> asio::awaitable<void> {
      // Every wait is recorded in whole seconds before anything else happens, including in the
      // privacy case.
      waits.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
      if (privacySwitch != nullptr) {
        privacySwitch->send(VehicleState{true, true, true});
        co_await updater::runtime::sleepFor(1h);
      }
    };
    auto download = std::make_shared<FakeDownload>(c.downloadSucceeds);
    auto completion = std::make_shared<FakeCompletionTasks>();
    // A socket path that does not exist makes every install attempt fail.
    const std::string deploydSocket = c.deploydReachable ? deployd().socketPath() : dir_.file("absent.sock");
    Reconcile reconcile(download, install(deploydSocket, hosts), completion, vehicleWatcher, sleeper);

    const UpdateContext context = c.entry == Entry::NoUpdate ? UpdateContext{std::nullopt, 1, 7}
                                                             : pendingContext(c.entry == Entry::Completed);
    // The fixture's deployd and health connector persist across cases, so each case compares
    // against its own starting counts.
    const auto putsBefore = deployd().requests().size();
    const auto notificationsBefore = healthConnector_.requests().size();
    auto [senders, receivers] = updater::trigger::channels::make();
    // Turns the execution's reschedule time into an armed trigger on the reconcile channel and
    // logs the reschedule line checked below.
    const updater::states::state_orchestrator::schedule::Rescheduler rescheduler(senders.reconcile, "Reconcile");
    auto result = run<updater::states::RescheduledState>([&]() { return rescheduler.reschedule(reconcile.execute(context)); });

    EXPECT_TRUE(result.state.is<updater::states::State::Ready>());
    EXPECT_TRUE(capture_.contains(c.logged));
    EXPECT_EQ(download->attempts, c.downloads);
    if (c.downloads > 0) {
      // The download must receive the update's own change set.
      EXPECT_EQ(download->lastChanges, context.update->change_set);
    }
    EXPECT_EQ(waits, c.waits);
    if (c.progress) {
      EXPECT_EQ(completion->progress,
                (std::vector<std::pair<std::string, std::string>>{{"u-1", *c.progress}}));
    } else {
      EXPECT_TRUE(completion->progress.empty());
    }
    EXPECT_EQ(result.trigger.has_value(), c.rescheduled);
    // 600 seconds is the default kRescheduleTime, because the test passes no reschedule time.
    EXPECT_EQ(capture_.contains("Rescheduled Reconcile to run in RescheduleTime(600s)"), c.rescheduled);
    // Tasks stopped on entry; restarted unless the run asks to be rescheduled.
    const std::vector<std::string> calls =
        c.rescheduled ? std::vector<std::string>{"stop"} : std::vector<std::string>{"stop", "start"};
    EXPECT_EQ(completion->calls, calls);
    // Only a successful install reaches deployd with a request.
    EXPECT_EQ(deployd().requests().size() > putsBefore, c.installed);
    // Each install attempt warns the health connector first.
    EXPECT_EQ(healthConnector_.requests().size() - notificationsBefore, c.installs);
    if (c.installed) {
      // completed_at must be a fresh stamp. The comparison with expected then shows no other field
      // changed.
      ASSERT_TRUE(result.context.update && result.context.update->completed_at);
      EXPECT_GT(*result.context.update->completed_at, std::chrono::steady_clock::now() - 1min);
      EXPECT_EQ(result.context.first_flag, 0);
      EXPECT_EQ(result.context.second_flag, 7);
      auto expected = context;
      expected.update->completed_at = result.context.update->completed_at;
      expected.first_flag = 0;
      EXPECT_EQ(result.context, expected);
    } else {
      // All non-success paths hand back the input context untouched, including the already
      // completed update.
      EXPECT_EQ(result.context, context);
    }
    // Checks that finish passed the returned context to start.
    if (completion->started) {
      EXPECT_EQ(*completion->started, result.context);
    }
    if (result.trigger) {
      // The armed timer is stopped before the next case.
      result.trigger->abort();
      const auto trigger = *result.trigger;
      runtime_.context().restart();
      const auto limit = std::chrono::steady_clock::now() + 10s;
      while (!trigger.isFinished() && std::chrono::steady_clock::now() < limit) runtime_.context().run_one_for(10ms);
      EXPECT_TRUE(trigger.isFinished());
    }
  }
}

}  // namespace
