// The VI connector stand-in as its users see it: sessions, invocation URLs
// from the configuration file or the test scripts, the callback thread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ara/log/logging.h>

#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "vi_connector/testing.h"
#include "vi_connector/vi_connector.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::eventually;
using vi_connector::VIConnector;
using vi_connector::VIServiceControllerCallbackIf;
namespace vt = vi_connector::testing;

// Operation names that serve both as keys in the file's invocation_urls object and in the expected
// callback text.
constexpr const char* kVcs = "ZEPLO-IoTConfig.COVCS";
constexpr const char* kUps = "ZEPLO-IoTConfig.COVersionServer";

// Records every callback with the thread it came on. A callback may be made
// to block until unblock() to show what happens while one runs.
class Recorder : public vi_connector::VISessionCallbackIf, public VIServiceControllerCallbackIf {
 public:
  // Each callback becomes one text event; the tests compare these strings, so their format is part
  // of the expected vectors.
  void VIConnectorStatus(int status) override { add("status " + std::to_string(status)); }
  void VISCSessionStatus(int status) override { add("sc " + std::to_string(status)); }
  // Marks entry and wakes waitEntered, then waits while block() is in force; the lock is released
  // before add, which takes the same non-recursive mutex, so the event is recorded only after the
  // wait ends.
  void VISCInvocationURL(const VISCInvocationURLInfo& info) override {
    {
      std::unique_lock lock(m_);
      entered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !blocking_; });
    }
    // An empty url leaves a trailing space, as in "url ZEPLO-IoTConfig.COVersionServer 3 ".
    add("url " + info.operationId + " " + std::to_string(info.resultCode) + " " + info.url);
  }
  void VISCActivationState(const VISCActivationStateInfo& info) override {
    // Records only the number of disabled reasons, e.g. 2 for two entries.
    add("activation " + std::to_string(info.activationState) + " " + std::to_string(info.disabledReasons.size()));
  }
  void VISCConnectionState(const VISCConnectionStateInfo& info) override {
    add("connection " + std::to_string(info.connectionState));
  }

  // Returns a copy taken under the lock, so callers can inspect it while the callback thread keeps
  // adding.
  std::vector<std::string> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(m_);
    return threads_;
  }
  // Succeeds once at least count events are in, polling for up to five seconds; more than count
  // also passes.
  bool waitFor(std::size_t count) const {
    return eventually([&] { return events().size() >= count; }, 5s);
  }
  // Must be called before the callback is entered, because the wait checks the flag on entry and
  // on each wake-up.
  void block() {
    std::lock_guard lock(m_);
    blocking_ = true;
  }
  // entered_ is never reset, so this reports the first entry during the Recorder's lifetime.
  bool waitEntered() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 5s, [this] { return entered_; });
  }
  // Wakes every blocked callback.
  void unblock() {
    std::lock_guard lock(m_);
    blocking_ = false;
    cv_.notify_all();
  }

 private:
  // Event and thread id are appended under one lock, so events()[i] and threads()[i] describe the
  // same callback.
  void add(std::string event) {
    std::lock_guard lock(m_);
    events_.push_back(std::move(event));
    threads_.push_back(std::this_thread::get_id());
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  bool blocking_ = false;  // guarded by m_
  bool entered_ = false;  // guarded by m_
  std::vector<std::string> events_;  // guarded by m_
  std::vector<std::thread::id> threads_;  // guarded by m_
};

class ViConnectorTest : public ::testing::Test {
 protected:
  // Each test starts with no variable, no scripts and an empty call record.
  void SetUp() override {
    ::unsetenv("VI_CONNECTOR_CONFIG");
    vt::ClearScripts();
    vt::ClearCalls();
  }
  // Every connector a test made must have been destroyed by its end.
  void TearDown() override {
    ::unsetenv("VI_CONNECTOR_CONFIG");
    vt::ClearScripts();
    EXPECT_EQ(vt::LiveConnectors(), 0u);
  }
  // Writes the file anew each time and sets the variable to it, overwriting any earlier value.
  void useFile(const std::string& text) {
    const auto path = dir_.file("vi.json");
    std::ofstream(path) << text;
    ::setenv("VI_CONNECTOR_CONFIG", path.c_str(), 1);
  }

  edge_testing::TempDir dir_{"vic"};
  // Captures the records logged through ara::log during the test, so that Contains and Records can
  // check them.
  ara::log::testing::CaptureRecords log_;
};

TEST_F(ViConnectorTest, ListedOperationsGetTheirUrlsOthersCodeThree) {
  useFile(R"({"invocation_urls": {"ZEPLO-IoTConfig.COVCS": "https://vcs.example:8443"}})");
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  // Start answers 2 directly and also reports it through VIConnectorStatus, which gives the first
  // event.
  EXPECT_EQ(connector.Start(), 2);
  // A return of 0 only accepts the request; the answer comes later on the callback, with result 0
  // and the listed URL, or with 3 and an empty URL for an operation the file does not list.
  EXPECT_EQ(connector.GetInvocationUrl(kVcs, &rec), 0);
  EXPECT_EQ(connector.GetInvocationUrl(kUps, &rec), 0);
  ASSERT_TRUE(rec.waitFor(3));
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"status 2", "url ZEPLO-IoTConfig.COVCS 0 https://vcs.example:8443",
                                                    "url ZEPLO-IoTConfig.COVersionServer 3 "}));
  // Both the request and its answer are logged.
  EXPECT_TRUE(log_.Contains("GetInvocationUrl ZEPLO-IoTConfig.COVCS -> 0"));
  EXPECT_TRUE(log_.Contains("VISCInvocationURL operation ZEPLO-IoTConfig.COVCS result 0"));
}

TEST_F(ViConnectorTest, WithoutAUsableFileEverythingIsDenied) {
  const struct {
    const char* name;
    const char* fileText;  // null: no variable; "": a file that does not exist
    const char* stderrText;
  } cases[] = {
      {"no variable", nullptr, nullptr},
      {"missing file", "", "cannot be read; every operation is denied"},
      {"invalid file", R"({"invocation_urls": {"ZEPLO-IoTConfig.COVCS": 1}})",
       "\"invocation_urls.ZEPLO-IoTConfig.COVCS\" must be a string; every operation is denied"},
  };
  // Each case builds its own connector; path stays empty for the no-variable case, which checks no
  // message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    if (c.fileText == nullptr) {
      ::unsetenv("VI_CONNECTOR_CONFIG");
    } else if (c.fileText[0] == '\0') {
      path = dir_.file("absent.json");
      ::setenv("VI_CONNECTOR_CONFIG", path.c_str(), 1);
    } else {
      useFile(c.fileText);
      path = dir_.file("vi.json");
    }
    Recorder rec;
    VIConnector connector(&rec, nullptr);
    ::testing::internal::CaptureStderr();
    const int started = connector.Start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(started, 2) << "the session itself still starts";
    // Denial shows only in the answer: the request is still accepted, and events()[1] follows the
    // status 2 event from Start.
    EXPECT_EQ(connector.GetInvocationUrl(kVcs, &rec), 0);
    ASSERT_TRUE(rec.waitFor(2));
    EXPECT_EQ(rec.events()[1], "url ZEPLO-IoTConfig.COVCS 3 ");
    if (c.stderrText != nullptr) {
      // The message names the path and ends in a newline, e.g. "vi_connector: ignoring <path>:
      // cannot be read; every operation is denied\n"; the same prefix goes to the log.
      EXPECT_NE(err.find("vi_connector: ignoring " + path + ": " + c.stderrText + "\n"), std::string::npos) << err;
      EXPECT_TRUE(log_.Contains("vi_connector: ignoring " + path));
    }
  }
}

TEST_F(ViConnectorTest, UnknownMemberIsIgnoredWithAWarning) {
  useFile(R"({"colour": "blue", "invocation_urls": {"ZEPLO-IoTConfig.COVCS": "https://v:1"}})");
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  connector.Start();
  connector.GetInvocationUrl(kVcs, &rec);
  ASSERT_TRUE(rec.waitFor(2));
  EXPECT_EQ(rec.events()[1], "url ZEPLO-IoTConfig.COVCS 0 https://v:1");
  const auto records = log_.Records();
  // Exactly one warning is expected for the unknown member, while the known member is still used.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) {
                            return r.level == ara::log::LogLevel::kWarn &&
                                   r.text.find("unknown member \"colour\" ignored") != std::string::npos;
                          }),
            1);
}

TEST_F(ViConnectorTest, StartStopStartReportsEachChange) {
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  EXPECT_EQ(connector.GetSessionStatus(), 0);
  EXPECT_EQ(connector.Start(), 2);
  EXPECT_EQ(connector.Start(), 2) << "a started session stays as it is";
  EXPECT_EQ(connector.GetSessionStatus(), 2);
  EXPECT_EQ(connector.Stop(), 0);
  EXPECT_EQ(connector.GetSessionStatus(), 0);
  EXPECT_EQ(connector.Start(), 2);
  ASSERT_TRUE(rec.waitFor(3));
  // The repeated Start on a started session sends no event, so three Start calls and one Stop give
  // three events.
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"status 2", "status 0", "status 2"}));
}

TEST_F(ViConnectorTest, FileScriptsStartingAndRefusal) {
  // A start of "starting" keeps the session at status 1 for starting_seconds; it then moves to 2
  // by itself and reports both changes.
  useFile(R"({"session": {"start": "starting", "starting_seconds": 0.2}})");
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  EXPECT_EQ(connector.Start(), 1);
  EXPECT_EQ(connector.GetSessionStatus(), 1);
  ASSERT_TRUE(eventually([&] { return connector.GetSessionStatus() == 2; }, 5s));
  ASSERT_TRUE(rec.waitFor(2));
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"status 1", "status 2"}));

  // The file is rewritten before Stop, and the next Start uses the new content and answers 3.
  useFile(R"({"session": {"start": "refused"}})");
  connector.Stop();
  EXPECT_EQ(connector.Start(), 3);
  EXPECT_EQ(connector.GetSessionStatus(), 3);
}

TEST_F(ViConnectorTest, StartingForAScriptedNumberOfReadings) {
  // With Starting and a count of 2, Start answers 1, the next two readings still give 1 and the
  // third moves to 2, which then stays; the change is reported once.
  vt::ScriptSession({vt::SessionScript::Outcome::Starting, 2, std::nullopt});
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  EXPECT_EQ(connector.Start(), 1);
  EXPECT_EQ(connector.GetSessionStatus(), 1);
  EXPECT_EQ(connector.GetSessionStatus(), 1);
  EXPECT_EQ(connector.GetSessionStatus(), 2);
  EXPECT_EQ(connector.GetSessionStatus(), 2);
  ASSERT_TRUE(rec.waitFor(2));
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"status 1", "status 2"}));
}

TEST_F(ViConnectorTest, RequestWhileNotStartedIsAnsweredWithCodeOne) {
  useFile(R"({"invocation_urls": {"ZEPLO-IoTConfig.COVCS": "https://vcs.example:8443"}})");
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  // Without Start the request is still accepted; its answer carries result 1 and no URL, and there
  // is no status event.
  EXPECT_EQ(connector.GetInvocationUrl(kVcs, &rec), 0);
  ASSERT_TRUE(rec.waitFor(1));
  EXPECT_EQ(rec.events()[0], "url ZEPLO-IoTConfig.COVCS 1 ");
}

TEST_F(ViConnectorTest, OneAnswerPerRequestOnTheConnectorsOwnThread) {
  useFile(R"({"invocation_urls": {"ZEPLO-IoTConfig.COVCS": "u1", "ZEPLO-IoTConfig.COVersionServer": "u2"}})");
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  connector.Start();
  // The refused request gets no answer, which is why expected counts only the status event and the
  // caller requests.
  EXPECT_NE(connector.GetInvocationUrl(kVcs, nullptr), 0) << "a null callback is refused";
  constexpr int kCallers = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      // Odd t asks for kVcs, even t for kUps; every call must be accepted.
      for (int i = 0; i < kEach; ++i) EXPECT_EQ(connector.GetInvocationUrl(t % 2 ? kVcs : kUps, &rec), 0);
    });
  }
  std::vector<std::thread::id> callerIds;
  for (auto& c : callers) {
    // get_id is read before join, because a joined thread's id no longer names it.
    callerIds.push_back(c.get_id());
    c.join();
  }
  // 1 status event plus 4 × 25 = 100 answers gives 101.
  const std::size_t expected = 1 + kCallers * kEach;
  ASSERT_TRUE(rec.waitFor(expected));
  // Nothing more arrives: wait for a later marker answer to be sure.
  vt::FireConnectorStatus(42);
  // The test relies on callbacks coming in order on one thread: once the marker is in, the total
  // must be exactly 102, so no request was answered twice.
  ASSERT_TRUE(rec.waitFor(expected + 1));
  EXPECT_EQ(rec.events().size(), expected + 1);
  const auto threads = rec.threads();
  // Every event, the marker included, came on one thread that is neither the test thread nor any
  // caller.
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(std::count(callerIds.begin(), callerIds.end(), id), 0);
  }
}

TEST_F(ViConnectorTest, OperationScriptsAnswerAsScripted) {
  // A script gives an operation a first answer, an optional second answer sent after its delay,
  // and a held flag; here kVcs gets two answers for one request, 50 ms apart.
  vt::ScriptOperation(kVcs, {{0, "https://first:1", 0ms}, vt::UrlAnswer{0, "https://second:2", 50ms}, false});
  // kUps is held: although it is asked first, its answer (code 6, no URL) waits for ReleaseHeld
  // and arrives fourth.
  vt::ScriptOperation(kUps, {{6, "", 0ms}, std::nullopt, true});
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  connector.Start();
  connector.GetInvocationUrl(kUps, &rec);
  connector.GetInvocationUrl(kVcs, &rec);
  ASSERT_TRUE(rec.waitFor(3));
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"status 2", "url ZEPLO-IoTConfig.COVCS 0 https://first:1",
                                                    "url ZEPLO-IoTConfig.COVCS 0 https://second:2"}));
  vt::ReleaseHeld(kUps);
  ASSERT_TRUE(rec.waitFor(4));
  EXPECT_EQ(rec.events()[3], "url ZEPLO-IoTConfig.COVersionServer 6 ");
}

TEST_F(ViConnectorTest, CallsAreRecordedInOrderWithTheirThreads) {
  {
    // The inner scope makes the destructor run, and be recorded, before Calls is read.
    VIConnector connector(nullptr, nullptr);
    connector.Start();
    std::thread([&] { connector.GetSessionStatus(); }).join();
    connector.Stop();
  }
  // The record lists connector methods in call order, each with its thread; the constructor is not
  // among the four.
  const auto calls = vt::Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "Start");
  EXPECT_EQ(calls[1].name, "GetSessionStatus");
  EXPECT_NE(calls[1].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[2].name, "Stop");
  EXPECT_EQ(calls[2].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[3].name, "~VIConnector");
}

TEST_F(ViConnectorTest, TheRecordKeepsOnlyTheLatestCalls) {
  VIConnector connector(nullptr, nullptr);
  // kRecordedCalls readings fill the record; Start then pushes out the oldest, so the size stays
  // at kRecordedCalls with Start last.
  for (std::size_t i = 0; i < vt::kRecordedCalls; ++i) connector.GetSessionStatus();
  connector.Start();
  const auto calls = vt::Calls();
  ASSERT_EQ(calls.size(), vt::kRecordedCalls);
  EXPECT_EQ(calls.front().name, "GetSessionStatus");
  EXPECT_EQ(calls.back().name, "Start");
  EXPECT_EQ(calls[calls.size() - 2].name, "GetSessionStatus");
}

TEST_F(ViConnectorTest, FiresLogOnlyCallbacks) {
  Recorder rec;
  VIConnector connector(&rec, nullptr);
  // LiveConnectors counts the connectors not yet destroyed.
  EXPECT_EQ(vt::LiveConnectors(), 1u);
  connector.GetInvocationUrl(kVcs, &rec);  // makes rec the service-controller callback
  // The connector was never started, so the answer carries code 1.
  ASSERT_TRUE(rec.waitFor(1));
  // FireConnectorStatus returns how many live connectors it reached, here 1.
  EXPECT_EQ(vt::FireConnectorStatus(7), 1u);
  vt::FireSCSessionStatus(5);
  // Two disabled reasons give the event "activation 3 2".
  vt::FireActivationState({3, {{1, "disabled"}, {2, "other"}}});
  vt::FireConnectionState({4});
  ASSERT_TRUE(rec.waitFor(5));
  EXPECT_EQ(rec.events(), (std::vector<std::string>{"url ZEPLO-IoTConfig.COVCS 1 ", "status 7", "sc 5",
                                                    "activation 3 2", "connection 4"}));
}

TEST_F(ViConnectorTest, NothingReachesTheOwnerAfterDestruction) {
  vt::ScriptOperation(kVcs, {{0, "https://a:1", 0ms}, vt::UrlAnswer{0, "https://a:2", 0ms}, false});
  vt::ScriptOperation(kUps, {{0, "https://held:1", 0ms}, std::nullopt, true});
  Recorder rec;
  // Built with no session callback, so no status event reaches rec.
  auto connector = std::make_unique<VIConnector>(nullptr, nullptr);
  connector->Start();
  // Blocking first makes the first delivered answer stop inside the callback.
  rec.block();
  connector->GetInvocationUrl(kUps, &rec);
  connector->GetInvocationUrl(kVcs, &rec);
  ASSERT_TRUE(rec.waitEntered());
  // The first answer is being delivered; the destructor waits for it and
  // drops the second and the held one.
  std::thread destroyer([&] { connector.reset(); });
  // The destructor has been entered once it is last in Calls, while the callback still blocks.
  ASSERT_TRUE(eventually([] {
    const auto calls = vt::Calls();
    return !calls.empty() && calls.back().name == "~VIConnector";
  }));
  // Unblocking lets the delivery finish, so the destructor can return.
  rec.unblock();
  destroyer.join();
  const auto after = rec.events();
  // The held answer is released after destruction and must reach nobody.
  vt::ReleaseHeld(kUps);
  EXPECT_EQ(after, (std::vector<std::string>{"url ZEPLO-IoTConfig.COVCS 0 https://a:1"}));
  // No further event may arrive within 200 ms.
  EXPECT_FALSE(eventually([&] { return rec.events().size() > after.size(); }, 200ms));
}

}  // namespace
