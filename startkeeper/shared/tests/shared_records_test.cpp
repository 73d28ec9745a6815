// The exit callback, the observer list and the process-wide records.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "startkeeper/shared/client_subject.h"
#include "startkeeper/shared/exit_callback.h"
#include "startkeeper/shared/health_state.h"
#include "startkeeper/shared/manager_event.h"
#include "startkeeper/shared/start_keep_config.h"
#include "startkeeper/shared/vcs_info.h"

namespace {

using namespace std::chrono_literals;

TEST(ExitCallbackTest, ReplacingWaitsForARunningCall) {
  // The callback is process-wide; this expects nothing left set by earlier tests in the binary.
  EXPECT_FALSE(runExitCallback());
  std::promise<void> entered;
  std::promise<void> release;
  // A shared future is waited on inside the callback, which keeps the call running until release.
  auto releasedFuture = release.get_future().share();
  setExitCallback([&] {
    entered.set_value();
    releasedFuture.wait();
  });
  auto running = std::async(std::launch::async, [] { return runExitCallback(); });
  entered.get_future().wait();

  // Clearing from another thread must block, since its thread id differs from the running call's.
  auto clearing = std::async(std::launch::async, [] { setExitCallback(nullptr); });
  EXPECT_EQ(clearing.wait_for(100ms), std::future_status::timeout) << "cleared while the callback runs";
  release.set_value();
  EXPECT_EQ(clearing.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(running.get());
  // After the clear nothing is set, so run reports false.
  EXPECT_FALSE(runExitCallback());
}

TEST(ExitCallbackTest, ACallbackMayReplaceItself) {
  int calls = 0;
  setExitCallback([&] {
    ++calls;
    // Replacing from inside the running call does not wait, since the only running id is this
    // thread's.
    setExitCallback(nullptr);
  });
  EXPECT_TRUE(runExitCallback());
  EXPECT_FALSE(runExitCallback());
  EXPECT_EQ(calls, 1);
}

class RecordingObserver : public kx_corVane::IManagerObserver {
 public:
  RecordingObserver(std::string name, std::vector<std::string>& seen) : name_(std::move(name)), seen_(seen) {}
  void update(int event) override { seen_.push_back(name_ + std::to_string(event)); }
  void checkandPrintKPILogs() override {}

 private:
  std::string name_;
  std::vector<std::string>& seen_;
};

// Deriving reaches ClientSubject's protected constructor.
class Subject : public kx_corVane::ClientSubject {};

TEST(ClientSubjectTest, NotifiesInAttachmentOrder) {
  std::vector<std::string> seen;
  RecordingObserver a("a", seen), b("b", seen);
  Subject subject;
  // With no observer attached, notify reaches nobody and records nothing.
  subject.notify(kx_corVane::VcClientInitialised);  // nobody attached yet
  subject.attach(&b);
  subject.attach(&a);
  subject.notify(kx_corVane::VcConnected);
  subject.notify(kx_corVane::ViSessionStarted);
  // Each entry is the observer's name followed by the event number. b was attached first, so it
  // hears each event before a.
  EXPECT_EQ(seen, (std::vector<std::string>{"b2", "a2", "b3", "a3"}));
}

TEST(ProcessRecordsTest, VcsInfoIsOneRecordAndHealthStartsOn) {
  // Equal addresses show that getVcsInfo returns the same record every time.
  EXPECT_EQ(&kx_corVane::getVcsInfo(), &kx_corVane::getVcsInfo());
  const auto fresh = kx_corVane::getVcsInfo().get();
  // These values assume no earlier test set the record.
  EXPECT_EQ(fresh.host, "");
  EXPECT_EQ(fresh.port, -1);
  EXPECT_EQ(fresh.vin, "");
  kx_corVane::getVcsInfo().setHostAndPort("https://h", 1);
  kx_corVane::getVcsInfo().setVin("V");
  const auto set = kx_corVane::getVcsInfo().get();
  EXPECT_EQ(set.host + ":" + std::to_string(set.port) + "/" + set.vin, "https://h:1/V");

  // HealthState starts at 1, as its field's initialiser sets.
  EXPECT_EQ(kx_corVane::HealthState::instance().get(), 1);
}

TEST(StartKeepConfigTest, Defaults) {
  // A default-built config carries the in-class initial values.
  const kx_corVane::startKeepConfig config;
  EXPECT_EQ(config.vcConfig,
            R"({"hostname":"localhost","port":"1881","enableLogging":"true","topicCheck":"false","AuthDisabled":"false"})");
  EXPECT_EQ(config.ehcAddress, "localhost:8005");
  EXPECT_EQ(config.privacyTopic, "jux/v1/vehicle/connectivity/privacy/modes");
}

}  // namespace
