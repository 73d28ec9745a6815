/*
 * Runs CompletionTasks with the engine's real report, current-modules and validation clients
 * against the simulated backend and deployd, and checks the log lines, the backend's recorded
 * requests and the waits the tasks ask for. Each test builds the tasks on the EngineThread through
 * makeTasks, starts them with an UpdateContext and drives full privacy through the vehicle watch.
 * Three Waits sleepers record each asked wait in whole seconds but sleep a short real time, so a
 * schedule of minutes is checked in milliseconds. The tasks must be reset on the engine's thread
 * before the next case builds new ones and before teardown.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/backend/containerruntime/docker_runtime_client.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/diagnostics/measurement.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/states/reconcile/completion_tasks/completion_tasks.h"
#include "updater/engine/states/reconcile/completion_tasks/testing/engine_thread.h"
#include "updater/engine/states/reconcile/completion_tasks/testing/report_peers.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using updater::Result;
using updater::completion_testing::EngineThread;
using updater::completion_testing::ReportPeers;
using updater::log::CaptureLog;
using updater::log::Level;
using updater::states::container_validator::ContainerValidator;
using updater::states::context::Update;
using updater::states::context::UpdateContext;
using updater::states::current_modules::CurrentModules;
using updater::states::reconcile::completion_tasks::CompletionTasks;
using updater::states::reconcile::completion_tasks::CompletionTaskTiming;
using updater::states::report::Reporter;
using updater::vehicle_connector::vehicle_state::VehicleState;

// The two states differ only in their third flag, which the tests send to turn full privacy off
// and on.
const VehicleState kPrivacyOff{true, true, false};
const VehicleState kPrivacyOn{true, true, true};

// A Sleeper that records each wait it is asked for and waits `real` instead.
class Waits {
 public:
  // Forgets what was asked; from now on each wait lasts `real`.
  void reset(std::chrono::milliseconds real) {
    // Held under the mutex because waits of earlier tasks may still be finishing on the engine's
    // thread while a test resets.
    std::lock_guard lock(m_mutex);
    m_asked.clear();
    m_aborted = 0;
    m_real = real;
  }

  updater::runtime::Sleeper sleeper() {
    // Each call of the returned sleeper records the asked duration first, then sleeps the
    // configured real time, so the task sees its wait end after `real` whatever it asked.
    return [this](std::chrono::steady_clock::duration asked) -> asio::awaitable<void> {
      Waits* self = this;  // the closure may go before the wait ends; the Waits does not
      std::chrono::milliseconds real{};
      {
        std::lock_guard lock(self->m_mutex);
        // Truncated to whole seconds: a 300 s pause is recorded as 300s, while an ask of 1500 ms
        // would be recorded as 1s.
        self->m_asked.push_back(std::chrono::duration_cast<std::chrono::seconds>(asked));
        real = self->m_real;
      }
      // An aborted wait is counted and then rethrown, so the task still sees the abort exactly as
      // from an unwrapped sleep.
      try {
        co_await updater::runtime::sleepFor(real);
      } catch (...) {
        std::lock_guard lock(self->m_mutex);
        ++self->m_aborted;
        throw;
      }
    };
  }
  std::vector<std::chrono::seconds> asked() const {
    std::lock_guard lock(m_mutex);
    return m_asked;
  }
  // Compares exact recorded seconds: count(300s) ignores the 600s pauses of the validation.
  std::size_t count(std::chrono::seconds wait) const {
    const auto all = asked();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), wait));
  }
  int aborted() const {
    std::lock_guard lock(m_mutex);
    return m_aborted;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::chrono::seconds> m_asked;  // guarded by m_mutex
  int m_aborted = 0;                          // guarded by m_mutex
  std::chrono::milliseconds m_real{};         // guarded by m_mutex
};

// A container engine's socket that takes connections and never answers them:
// a validation pass against it is held until the socket closes.
class HeldEngine {
 public:
  explicit HeldEngine(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof(sun_path) - 1 bytes are copied into the zeroed address, so the path is always
    // NUL-terminated; a longer path is cut short.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_fd, 8) != 0) {
      throw std::runtime_error("cannot listen on " + path);
    }
  }
  ~HeldEngine() { release(); }
  HeldEngine(const HeldEngine&) = delete;
  HeldEngine& operator=(const HeldEngine&) = delete;

  // True once a connection waits to be taken.
  bool asked(std::chrono::milliseconds limit) const {
    pollfd waiting{m_fd, POLLIN, 0};
    // poll gives 1 only when a connection waits in the queue; a timeout gives 0 and an error -1,
    // both read as false.
    return ::poll(&waiting, 1, static_cast<int>(limit.count())) == 1;
  }
  // Closing the socket ends the connections that wait on it.
  void release() {
    // Setting -1 afterwards makes a second release, such as the destructor's after an explicit
    // one, do nothing.
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// Records whose text is exactly `text`.
std::size_t exactly(const CaptureLog& log, const std::string& text) {
  // Works on a snapshot of the records, so lines logged while counting are not seen.
  const auto records = log.records();
  return static_cast<std::size_t>(
      std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.text == text; }));
}

// Without an update the context is empty; with one it holds update "up-1" with module a at version
// 1, and `installed` sets completed_at, which marks the update as installed for the tasks.
UpdateContext contextWith(bool withUpdate, bool installed) {
  UpdateContext context;
  if (!withUpdate) return context;
  Update update;
  update.desired_state.update_id = "up-1";
  updater::states::Module module;
  module.name = "a";
  module.version = "1";
  module.image_id = "sha256:aa";
  update.desired_state.modules = {module};
  if (installed) update.completed_at = std::chrono::steady_clock::now();
  context.update = update;
  return context;
}

// The completion tasks with the engine's real clients against the simulated
// backend and deployd. The container engine is absent: a validation pass
// fails with an error line, which shows that it ran.
class CompletionTasksTest : public updater::backend_testing::PeersSuite<ReportPeers> {
 protected:
  // Each test begins with every report accepted and deployd holding no modules.
  void SetUp() override {
    PeersSuite::SetUp();
    peers().answerReports(200);
    ASSERT_NO_FATAL_FAILURE(setDeployd({}));
  }
  void TearDown() override {
    // The tasks are destroyed on the engine's thread, where they run, before the fields they use
    // go.
    engine.call([this] { tasks.reset(); });
  }

  // Every call resets the three sleepers and builds fresh clients and tasks; the default socket
  // names no listening engine, so each validation pass fails with an error line.
  void makeTasks(std::chrono::milliseconds pause, std::chrono::milliseconds retry,
                 const std::string& engineSocket = "absent.sock") {
    // The real durations steer the scenario: makeTasks(1h, 0ms) holds every task in its first
    // pause while all retries of a pass run at once.
    pauses.reset(pause);
    retries.reset(retry);
    moduleRetries.reset(retry);
    auto& pool = engine.pool();
    auto engineClient =
        updater::containerruntime::docker::create_docker_client("unix://" + dir.file(engineSocket), pool);
    auto reporter = std::make_shared<Reporter>(peers().reportClient(pool), watcher);
    // This baseline, hash "HASH 1" with module a at 1, is what each current modules report carries
    // as "hash" and "baseline".
    auto modules = std::make_shared<CurrentModules>(peers().currentModulesClient(pool),
                                                    updater::states::current_modules::TargetBaseline{"HASH 1", {{"a", "1"}}},
                                                    peers().installer(pool), watcher, initialModules(),
                                                    moduleRetries.sleeper());
    auto validator =
        std::make_shared<ContainerValidator>(peers().installer(pool), *engineClient, peers().consistencyClient(pool), watcher, true);
    // Built inside the engine's thread because the tasks run on its executor; call returns once
    // the lambda has run there.
    engine.call([&] {
      tasks = std::make_unique<CompletionTasks>(engine.executor(), reporter, modules, validator,
                                                CompletionTaskTiming{300s, 600s, pauses.sleeper(), retries.sleeper()});
    });
  }
  void start(const UpdateContext& context) {
    engine.call([&] { tasks->start(context); });
  }
  void stop() {
    engine.call([&] { tasks->stop(); });
  }
  // Writes the descriptors into deployd through the real installer and fails the test at once if
  // the write fails.
  void setDeployd(const updater::installer::ModuleDescriptors& modules) {
    const auto installer = peers().installer(engine.pool());
    const auto written = engine.await([&] { return installer->set_state(modules); });
    ASSERT_TRUE(written) << written.error().to_string();
  }
  std::string initialModules() const { return dir.file("initial_modules_info.json"); }
  // Counts requests of the backend, which lives for the whole test program, so tests compare
  // against a count taken before they start.
  static std::size_t reports(const std::string& suffix) { return peers().requestsEndingWith(suffix).size(); }

  CaptureLog log;
  edge_testing::TempDir dir{"completion"};
  // Outlive the engine: aborted waits finish on its thread.
  Waits pauses;
  Waits retries;
  Waits moduleRetries;
  EngineThread engine;
  // Goes before the engine: closing it wakes waiters on the engine's thread.
  std::pair<updater::runtime::WatchSender<VehicleState>, updater::runtime::WatchReceiver<VehicleState>> vehicle =
      updater::runtime::makeWatch(kPrivacyOff);
  // A reference into the pair, valid as long as `vehicle`; every client and task receives this
  // receiver.
  updater::runtime::WatchReceiver<VehicleState>& watcher = vehicle.second;
  std::unique_ptr<CompletionTasks> tasks;
};

TEST_F(CompletionTasksTest, OnlyAnInstalledUpdateIsReportedCompleteAndValidated) {
  struct Case {
    const char* name;
    UpdateContext context;
    bool completionAndValidation;
  };
  const Case cases[] = {
      {"no update", contextWith(false, false), false},
      // A pending update was never installed: no completion report for it,
      // and no validation that could remove the running deployment's containers.
      {"pending update", contextWith(true, false), false},
      {"installed update", contextWith(true, true), true},
  };
  // Each case rebuilds the tasks, so the log lines counted below belong to this case's start
  // alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    makeTasks(1h, 0ms);
    // Baseline counts, since earlier cases and tests have already sent reports to the same
    // backend.
    const auto completed = reports("/completed");
    const auto current = reports("/currentModules");
    start(c.context);
    EXPECT_EQ(exactly(log, "Starting completion tasks"), 1u);
    EXPECT_EQ(exactly(log, "Starting current modules task"), 1u);
    EXPECT_EQ(exactly(log, "Starting completion"), c.completionAndValidation ? 1u : 0u);
    EXPECT_EQ(exactly(log, "Starting validation"), c.completionAndValidation ? 1u : 0u);
    EXPECT_EQ(exactly(log, "Not starting validation without an update"), c.completionAndValidation ? 0u : 1u);
    // The current modules report goes out in every case, with or without an update.
    ASSERT_TRUE(edge_testing::eventually([&] { return reports("/currentModules") == current + 1; }));
    if (c.completionAndValidation) {
      ASSERT_TRUE(edge_testing::eventually([&] { return reports("/completed") == completed + 1; }));
      EXPECT_EQ(peers().requestsEndingWith("/completed").back()["path"], "/vehicle/report/update/up-1/completed");
      // The validation fails because its engine socket is absent, which shows that the pass ran.
      ASSERT_TRUE(log.waitFor("Failed to validate container: Validator could not get running containers: "));
      // After its pass the validation waits its pause.
      ASSERT_TRUE(edge_testing::eventually([&] { return pauses.count(600s) == 1; }));
    } else {
      EXPECT_EQ(reports("/completed"), completed);
      EXPECT_FALSE(log.contains("Failed to validate container"));
    }
    // Destroyed here so the next case's tasks start from nothing.
    engine.call([this] { tasks.reset(); });
  }
}

TEST_F(CompletionTasksTest, APendingUpdateUnderPrivacyIsReportedCompleteOnlyOnceInstalled) {
  // Privacy is on before the tasks exist, so their first pass already sees it.
  vehicle.first.send(kPrivacyOn);
  makeTasks(1h, 0ms);
  const auto completed = reports("/completed");
  const auto current = reports("/currentModules");
  start(contextWith(true, false));
  // With the update still pending, nothing is sent under privacy and no completion is started.
  ASSERT_TRUE(log.waitFor("Not sending current modules in full privacy"));
  EXPECT_EQ(exactly(log, "Starting completion"), 0u);
  // Turned off before the restart so that the second start can send both reports.
  vehicle.first.send(kPrivacyOff);

  // The next reconciliation installs the update.
  stop();
  start(contextWith(true, true));
  ASSERT_TRUE(edge_testing::eventually([&] { return reports("/completed") == completed + 1; }));
  ASSERT_TRUE(edge_testing::eventually([&] { return reports("/currentModules") == current + 1; }));
}

TEST_F(CompletionTasksTest, UnderFullPrivacyTheCompletionFailsEveryPassAndTheCurrentModulesTaskEnds) {
  vehicle.first.send(kPrivacyOn);
  // A 5 ms pause makes completion passes follow each other quickly, each refused under privacy.
  makeTasks(5ms, 0ms);
  const auto completed = reports("/completed");
  const auto current = reports("/currentModules");
  start(contextWith(true, true));
  const std::string refused = "Error sending completion to backend Cannot send completion report with full privacy enabled";
  // At least three refusals shows that the completion keeps making passes while privacy lasts.
  ASSERT_TRUE(edge_testing::eventually([&] { return exactly(log, refused) >= 3; }));
  // Exactly one line: the current modules task does not try again after its refusal.
  EXPECT_EQ(exactly(log, "Not sending current modules in full privacy"), 1u);
  EXPECT_FALSE(log.contains("Sending Current Modules to Backend"));
  EXPECT_FALSE(log.contains("Sending Report of Update Completion to backend"));
  // Every pass waits the report pause; nothing is retried, nothing sent.
  EXPECT_GE(pauses.count(300s), 2u);
  // A refusal for privacy is not retried: no retry wait was asked at all.
  EXPECT_TRUE(retries.asked().empty());
  EXPECT_EQ(reports("/completed"), completed);
  EXPECT_EQ(reports("/currentModules"), current);

  // Once privacy ends, the next pass sends the report.
  vehicle.first.send(kPrivacyOff);
  // The next completion pass after privacy ends sends the report without a restart.
  ASSERT_TRUE(edge_testing::eventually([&] { return reports("/completed") == completed + 1; }));
}

TEST_F(CompletionTasksTest, PrivacyComingOnDuringTheCompletionRetriesFailsThePassAtOnce) {
  // Every report is refused, so the completion goes into its retries; their real wait of an hour
  // holds it in the first retry.
  peers().answerReports(500);
  makeTasks(1h, 1h);
  const auto completed = reports("/completed");
  start(contextWith(true, true));
  ASSERT_TRUE(edge_testing::eventually([&] { return retries.asked().size() == 1; }));
  // Privacy comes on while the first retry wait of 5 s is still pending.
  vehicle.first.send(kPrivacyOn);
  ASSERT_TRUE(log.waitFor("Error sending completion to backend full privacy was activated"));
  EXPECT_EQ(retries.asked(), std::vector<std::chrono::seconds>{5s});
  // The pending retry wait was aborted by privacy rather than run out, and only the first attempt
  // reached the backend.
  EXPECT_EQ(retries.aborted(), 1);
  EXPECT_EQ(reports("/completed"), completed + 1);
}

TEST_F(CompletionTasksTest, AnAbortDuringTheRetriesEndsTheTaskWithoutAFailedPass) {
  peers().answerReports(500);
  makeTasks(1h, 1h);
  start(contextWith(true, true));
  // The validation runs beside the reports: stopped once it waits its pause.
  ASSERT_TRUE(edge_testing::eventually([&] {
    // Both report tasks sit in their first retry wait and the validation in its pause, so stop
    // meets three pending waits.
    return retries.asked().size() == 1 && moduleRetries.asked().size() == 1 && pauses.count(600s) == 1;
  }));
  stop();
  // stop aborts all three waits; each abort is counted by its sleeper.
  ASSERT_TRUE(edge_testing::eventually(
      [&] { return retries.aborted() == 1 && moduleRetries.aborted() == 1 && pauses.aborted() == 1; }));
  // The engine's thread has handled the aborts once this call returns.
  engine.call([] {});
  // An abort is no failed pass: neither report task logs an error.
  EXPECT_FALSE(log.contains("Error sending completion to backend"));
  EXPECT_FALSE(log.contains("Error sending current modules"));
  // Only the validation's pause was ever asked; neither report task reached its pause.
  EXPECT_EQ(pauses.asked(), std::vector<std::chrono::seconds>{600s});
}

TEST_F(CompletionTasksTest, AnAbortDuringTheValidationPassEndsItWithoutAFailureOrAPause) {
  HeldEngine held(dir.file("held.sock"));
  makeTasks(1h, 1h, "held.sock");
  start(contextWith(true, true));
  // Shows that the validation pass has connected to the held socket and now waits for an answer.
  ASSERT_TRUE(held.asked(10s));
  stop();
  // The held request ends on its pool thread once the engine closes; its
  // outcome belongs to no pass any more.
  held.release();
  // Joining the pool waits for the held request's work to finish there; the empty call then lets
  // the engine's thread handle whatever it posted.
  engine.pool().join();
  engine.call([] {});
  // The late failure of the stopped pass is neither logged nor followed by a pause.
  EXPECT_FALSE(log.contains("Failed to validate container"));
  EXPECT_TRUE(pauses.asked().empty());
}

TEST_F(CompletionTasksTest, AReconciliationAbortsTasksWaitingForTheirNextPass) {
  peers().answerReports(500);
  // Retries last no real time, so each report task runs through its whole retry schedule at once
  // and then waits its pause.
  makeTasks(1h, 0ms);
  const auto completed = reports("/completed");
  const auto current = reports("/currentModules");
  start(contextWith(true, true));
  // Completion and current modules wait their 300 s, the validation its 600 s.
  ASSERT_TRUE(edge_testing::eventually([&] { return pauses.asked().size() == 3; }));
  EXPECT_EQ(pauses.count(300s), 2u);
  EXPECT_TRUE(log.contains("Error sending completion to backend HTTP status server error (500 Internal Server Error)"));
  EXPECT_TRUE(log.contains("Error sending current modules: "));
  // "report completion": ten failures with their waits, then the last attempt.
  EXPECT_EQ(retries.asked(),
            (std::vector<std::chrono::seconds>{5s, 25s, 120s, 120s, 120s, 120s, 120s, 120s, 120s, 120s}));
  // Eleven requests: one for each of the ten failures followed by a retry wait, and the last
  // attempt.
  EXPECT_EQ(reports("/completed"), completed + 11);
  // "send current state": four failures, then the last attempt.
  EXPECT_EQ(moduleRetries.asked(), (std::vector<std::chrono::seconds>{5s, 25s, 30s, 30s}));
  // Five requests: four failures with their retry waits and the last attempt.
  EXPECT_EQ(reports("/currentModules"), current + 5);

  stop();
  EXPECT_EQ(exactly(log, "Reconciling and stopping regular tasks"), 1u);
  // stop aborts all three pending pauses; none of them would end within the test.
  ASSERT_TRUE(edge_testing::eventually([&] { return pauses.aborted() == 3; }));

  // The report goes out again only because the next reconciliation restarts it.
  peers().answerReports(200);
  start(contextWith(true, true));
  // Exactly one more completion request, sent by the restarted tasks now that the backend accepts
  // it.
  ASSERT_TRUE(edge_testing::eventually([&] { return reports("/completed") == completed + 12; }));
}

TEST_F(CompletionTasksTest, CurrentModulesComeFromDeploydOrElseTheInitialModulesFile) {
  struct Case {
    const char* name;
    updater::installer::ModuleDescriptors deployd;
    std::optional<std::string> initialFile;  // absent: no file; "": a directory in its place
    std::string modules;  // the report's "modules" member
    std::string warning;
  };
  const Case cases[] = {
      {"deployd's modules", {{"nav", "2+1", "img", "{}", 1, false}}, R"({"a":"1.0"})",
       R"([{"name":"nav","version":"2+1"}])", ""},
      {"initial modules file", {}, R"({"a":"1.0"})", R"([{"name":"a","version":"1.0"}])", ""},
      {"no initial modules file", {}, std::nullopt, "[]",
       "Could not read ModulesBaseline file: No such file or directory"},
      {"initial modules file a directory", {}, "", "[]", "Could not read ModulesBaseline file: Is a directory"},
      {"not an object", {}, R"(["a","1.0"])", "[]",
       "Could not read json of ModulesBaseline file: expected an object of module names and versions"},
      {"a version that is no text", {}, R"({"a":1})", "[]",
       "Could not read json of ModulesBaseline file: the version of module 'a' is not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // Clears the previous case's file or directory, so each case sees only what it sets up.
    std::filesystem::remove_all(initialModules());
    // An empty string stands for a directory where the file would be, to make reading it fail.
    if (c.initialFile && c.initialFile->empty()) {
      std::filesystem::create_directory(initialModules());
    } else if (c.initialFile) {
      std::ofstream(initialModules()) << *c.initialFile;
    }
    // deployd's modules are set before the tasks start, so the first pass reads them.
    ASSERT_NO_FATAL_FAILURE(setDeployd(c.deployd));
    makeTasks(1h, 0ms);
    const auto before = reports("/currentModules");
    // Started without an update, so only the current modules report concerns this case.
    engine.call([this] { tasks->start(contextWith(false, false)); });
    ASSERT_TRUE(edge_testing::eventually([&] { return reports("/currentModules") == before + 1; }));
    // The hash and baseline always come from the target baseline; only "modules" changes with
    // deployd and the file, and falls back to [] when the file cannot be used.
    EXPECT_EQ(peers().requestsEndingWith("/currentModules").back()["body"],
              R"({"hash":"HASH 1","baseline":{"a":"1"},"modules":)" + c.modules + "}");
    // The fallback to the file is taken exactly when deployd has no modules.
    EXPECT_EQ(log.contains("No modules installed in corvane. Reading modules baseline file"), c.deployd.empty());
    // Only this pass's own warnings: the previous case's aborted request may
    // still be logged by the retry policy.
    std::vector<std::string> warnings;
    for (const auto& record : log.records()) {
      if (record.level == Level::Warn && record.target == "updater::states::current_modules") warnings.push_back(record.text);
    }
    EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
    // The 0x0369 record names what deployd holds.
    const auto installed = updater::diagnostics::snapshot().installed_modules;
    // The record is a fixed char array; its text ends at the first NUL byte, which the next line
    // cuts at.
    const std::string field(installed.begin(), installed.end());
    EXPECT_EQ(field.substr(0, field.find('\0')), c.deployd.empty() ? "" : "(nav,2+1)");
    // Reset before the next case, whose warnings must not come from these tasks.
    engine.call([this] { tasks.reset(); });
  }
}

TEST_F(CompletionTasksTest, AnUnreachableDeploydFailsThePass) {
  auto& pool = engine.pool();
  const auto before = reports("/currentModules");
  // Built directly rather than through the tasks, with an installer whose socket path has no
  // listener.
  const CurrentModules modules(peers().currentModulesClient(pool), {"HASH 1", {}},
                               peers().installer(pool, dir.file("absent.sock")), watcher, initialModules());
  // A single execute call, awaited on the engine, gives the pass's outcome without any task loop.
  const auto outcome = engine.await([&] { return modules.execute(); });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "Cannot get installed modules for sending current modules");
  EXPECT_TRUE(outcome.error().chain().starts_with(
      "Cannot get installed modules for sending current modules: Communication Error: "))
      << outcome.error().chain();
  // The pass fails before any request: the backend saw no new current modules report.
  EXPECT_EQ(reports("/currentModules"), before);
}

TEST_F(CompletionTasksTest, AProgressReportIsSentOnceAndFailsSilently) {
  struct Case {
    const char* name;
    int status;
    VehicleState vehicleState;
    std::size_t sent;
  };
  const Case cases[] = {
      {"accepted", 200, kPrivacyOff, 1},
      {"refused", 500, kPrivacyOff, 1},
      {"full privacy", 200, kPrivacyOn, 0},
  };
  // Only overall_error is set; the per-module result lists stay empty and appear as empty arrays
  // in the body.
  updater::states::reconcile::update_result::UpdateResult result;
  result.overall_error = "Cannot install modules in corvane";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peers().answerReports(c.status);
    // The state is sent before the tasks are built, so the progress attempt sees it.
    vehicle.first.send(c.vehicleState);
    makeTasks(1h, 0ms);
    log.clear();
    const auto before = reports("/progress");
    const std::string id = "up-1";
    // try_send_progress makes one attempt, awaited to its end: no retries follow a refusal.
    engine.await([&] { return tasks->try_send_progress(id, result); });
    // A refused report still counts as one request; under full privacy nothing is sent.
    EXPECT_EQ(reports("/progress"), before + c.sent);
    // Beyond the client's connection line, nothing but the one line.
    std::vector<std::string> lines;
    for (const auto& record : log.records()) {
      if (record.target.starts_with("updater::states")) lines.push_back(record.text);
    }
    // The same single line in every case, even when the backend refuses or privacy stops the send.
    EXPECT_EQ(lines, std::vector<std::string>{"Sending Report of Update Progress to backend"});
    EXPECT_TRUE(log.texts(Level::Warn).empty());
    EXPECT_TRUE(log.texts(Level::Error).empty());
    engine.call([this] { tasks.reset(); });
  }
  // The oldest recorded progress request shows the body the result produces.
  EXPECT_EQ(peers().requestsEndingWith("/progress").front()["body"],
            R"({"overall_error":"Cannot install modules in corvane","download_result":[],"install_result":[]})");
}

}  // namespace
