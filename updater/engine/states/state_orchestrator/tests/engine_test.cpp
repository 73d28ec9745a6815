// The whole engine as initialisation builds it, driven state by state (Check,
// then Reconcile) against a real registry with its token service, real
// podman, the simulated update backend and deployd, the broker carrying the
// vehicle's state and the simulated health connector's NotifySleep socket.
// The peers start once, so every scenario runs in one case, in order.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <fstream>
#include <future>
#include <mutex>

#include "sim/broker/test_broker.h"
#include "sim/deployd/deployd.h"
#include "sim/health_connector/notify_sleep_server.h"
#include "testing/eventually.h"
#include "updater/backend/installer/corvane.h"
#include "updater/backend/installer/local_corvane_connector.h"
#include "updater/backend/testing/image_world.h"
#include "updater/backend/testing/update_list.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/diagnostics/measurement.h"
#include "updater/engine/runtime/testing/runtime_thread.h"
#include "updater/engine/states/state_orchestrator/init.h"
#include "updater/engine/states/state_orchestrator/schedule/rescheduler.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"
#include "updater/engine/vehicle_connector/testing/vehicle_publisher.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace std::string_literals;
using updater::backend_testing::ImageWorld;
using updater::backend_testing::PushedImage;
using updater::states::RescheduledState;
using updater::states::context::UpdateContext;
using updater::states::state_orchestrator::InitOptions;
using updater::states::state_orchestrator::StateOrchestrator;
using updater::states::state_orchestrator::schedule::Execution;
using updater::states::state_orchestrator::schedule::Rescheduler;
using updater::vehicle_connector::vehicle_state::VehicleState;
namespace handlers = updater::vehicle_connector::handlers;
namespace vehicle = updater::vehicle_testing;

// An awaitable that completes at once. It is injected wherever a sleeper is expected, so connects
// and retries take no real time.
asio::awaitable<void> noWait() { co_return; }

// The waits that the retry policies asked for, taken without waiting.
class RecordedWaits {
 public:
  // Each call records the requested wait in whole seconds (duration_cast truncates) and returns an
  // awaitable that is already done. The lock is needed because the engine's thread records while
  // the test thread takes.
  updater::runtime::Sleeper sleeper() {
    return [this](std::chrono::steady_clock::duration wait) {
      const std::lock_guard lock(m_mutex);
      m_waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
      return noWait();
    };
  }
  std::vector<long> take() {
    const std::lock_guard lock(m_mutex);
    // Returns the waits recorded so far and empties the list, so each scenario sees only its own
    // retries.
    return std::exchange(m_waits, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<long> m_waits;  // guarded by m_mutex
};

// A module as it appears in an offered update list, together with the image pushed for it.
struct ListedModule {
  std::string name;
  std::string version;
  PushedImage image;
};

class WholeEngine : public ::testing::Test {
 protected:
  // Fails early if the broker did not start. It then starts the health connector's socket and
  // writes the baseline and an empty initial-modules file before initialisation reads them. The
  // diagnostics reset means any update year seen later comes from this run.
  void SetUp() override {
    ASSERT_TRUE(m_broker) << "mosquitto did not start";
    ASSERT_TRUE(m_healthConnector.start(m_dir.file("hc.sock")));
    std::ofstream(m_dir.file("baseline.json")) << R"({"b":"2","a":"1"})";
    std::ofstream(m_dir.file("initial_modules.json")) << "{}";
    updater::diagnostics::resetForTesting();
  }
  void TearDown() override {
    // The orchestrator is dropped on the engine's runtime thread, because its reconciliation
    // aborts completion tasks when it goes.
    if (m_orchestrator) m_engine.call([this] { m_orchestrator.reset(); });
  }

  // Initialisation with the vehicle's VIN and backend URL, then a vehicle
  // that allows updates.
  void initialise() {
    updater::settings::Settings settings;
    settings.cl_sdk_config = updater::settings::ClSDK{vehicle::sdkConfig(m_broker->port())};
    settings.corvane.deployment_daemon_socket_path = m_deployd->socketPath();
    settings.http.download_dir = m_dir.file("dl");
    InitOptions options;
    options.paths.baseline_file = m_dir.file("baseline.json");
    options.paths.initial_modules_file = m_dir.file("initial_modules.json");
    options.paths.notify_sleep_socket = m_dir.file("hc.sock");
    options.paths.container_engine_endpoint = m_world.podman.address();
    options.blocking_pool = &m_engine.runtime.blockingPool();
    // Connect retries, HSM pauses and retry policies all skip their waits. The retry policy's
    // waits are recorded so that the failure scenarios can check them.
    options.connect.sleep = [](std::chrono::steady_clock::duration) { return noWait(); };
    options.hsm_pause = [](std::chrono::seconds) {};
    options.retry_sleep = m_waits.sleeper();
    // Short real pauses between report passes, so that a pass waiting for
    // privacy to end comes round soon; a validation pass runs once.
    options.completion_timing.report_pause = 100ms;
    options.completion_timing.validation_pause = 1h;
    options.completion_timing.retry_sleep = [](std::chrono::steady_clock::duration) { return noWait(); };
    options.notify_sleep_limit = 10s;
    // Download retries return at once, whatever the stop flag holds.
    options.download_retry_wait = [](std::chrono::seconds, const std::atomic<bool>&) {};

    // init runs on the runtime's thread and hands its result back through this promise, which the
    // test thread waits on.
    std::promise<updater::Result<std::unique_ptr<StateOrchestrator>>> result;
    asio::co_spawn(m_engine.runtime.executor(), [&]() -> asio::awaitable<void> {
      auto built = co_await updater::states::state_orchestrator::init(settings, options);
      result.set_value(std::move(built));
    }, asio::detached);
    // The configuration is published only after the engine logs that it waits and six subscription
    // acknowledgements have arrived, so no message is missed.
    ASSERT_TRUE(m_log.waitFor("Initialising: Waiting for configuration", 30s));
    ASSERT_TRUE(edge_testing::eventually([&] { return m_log.count("on_message_ack_status : ") >= 6; }));
    m_car.emplace(m_broker->port());
    m_car->publish(handlers::kVinTopic, vehicle::stringMessage("WVW1"));
    m_car->publish(handlers::kUpdateServerTopic, vehicle::urlMessage(m_backend->url()));
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    auto built = future.get();
    ASSERT_TRUE(built) << built.error().chain();
    m_orchestrator = std::move(*built);
    // These two messages bring the vehicle to the state {true, true, false} awaited below, with
    // privacy still off.
    m_car->publish(handlers::kClamp15Topic, "\x08\x01\x10\x01"s);
    m_car->publish(handlers::kMobileNetworkTopic, "\x08\x03"s);
    ASSERT_NO_FATAL_FAILURE(awaitVehicle(VehicleState{true, true, false}));
  }

  void setPrivacy(bool on) {
    m_car->publish(handlers::kPrivacyTopic, on ? "\x08\x01"s : "\x08\x00"s);
    // Waits until the orchestrator's watched vehicle state shows the new privacy flag before the
    // scenario goes on.
    ASSERT_NO_FATAL_FAILURE(awaitVehicle(VehicleState{true, true, on}));
  }
  void awaitVehicle(const VehicleState& expected) {
    ASSERT_TRUE(edge_testing::eventually([&] { return m_orchestrator->vehicle_state.borrow() == expected; }));
  }

  PushedImage push(const std::string& name, const std::string& version) {
    // Each image gets one layer holding a single file whose path and text name the module and
    // version, so every pushed version has its own content.
    const auto layer = updater::backend_testing::makeLayer(m_world.images, name + "_" + version,
                                                           {{name + "/" + version, name + " " + version + "\n"}});
    return m_world.push({layer}, "apps/" + name, version);
  }
  std::string list(const std::vector<ListedModule>& modules) const {
    std::vector<updater::backend_testing::ListEntry> entries;
    for (const auto& m : modules) {
      // Each entry carries the pushed image's repository, manifest digest and config digest.
      entries.push_back({m.name, m.version, m.image.repository, m.image.digest, m.image.configDigest()});
    }
    return updater::backend_testing::updateList(m_world.registry->host(), ImageWorld::kUser, ImageWorld::kPassword,
                                                entries);
  }
  void offer(const std::vector<ListedModule>& modules, const std::string& updateId) {
    // The scripted backend answers the manifest request with this list under the given update id.
    m_backend->setScript({{"manifest",
                           {{"status", 200},
                            {"content_type", "application/json"},
                            {"body", list(modules)},
                            {"update_id", updateId}}}});
  }
  // Modules in deployd as an earlier installation left them.
  void installed(const std::vector<std::pair<std::string, std::string>>& modules) {
    updater::installer::ModuleDescriptors descriptors;
    // Fields other than the name and version are filled with the same fixed values for every
    // module.
    for (const auto& [name, version] : modules) descriptors.push_back({name, version, "img", "{}", 1, false});
    const updater::installer::corvane::Corvane installer(std::make_shared<updater::installer::corvane::LocalCorvaneConnector>(
        m_deployd->socketPath(), m_engine.runtime.blockingPool()));
    // set_state runs on the engine's runtime through a connector on deployd's socket, and only
    // whether it succeeded is kept.
    const auto written = m_engine.await([&]() -> asio::awaitable<bool> {
      auto set = installer.set_state(descriptors);
      co_return (co_await std::move(set)).has_value();
    });
    ASSERT_TRUE(written);
  }

  // Runs the orchestrator's check on the runtime thread with an empty update context and blocks
  // the test until its execution returns.
  Execution check() {
    return m_engine.await([&]() -> asio::awaitable<Execution> {
      const UpdateContext none;
      auto execution = m_orchestrator->check->execute(none);
      co_return co_await std::move(execution);
    });
  }
  // A reconciliation as the state loop runs it: with its timer armed (and
  // stopped here) when it asks to run again.
  RescheduledState reconcile(const UpdateContext& context) {
    auto next = m_engine.await([&]() -> asio::awaitable<RescheduledState> {
      const Rescheduler rescheduler(m_orchestrator->senders.reconcile, "Reconcile");
      auto execution = m_orchestrator->reconcile->execute(context);
      auto rescheduled = rescheduler.reschedule(std::move(execution));
      co_return co_await std::move(rescheduled);
    });
    // The armed timer is aborted on the runtime thread so that it cannot start a reconciliation
    // later. The returned state still holds the handle.
    if (next.trigger) m_engine.call([&] { next.trigger->abort(); });
    return next;
  }

  // Log records whose text is exactly this.
  std::size_t lines(const std::string& text) const {
    // Counts exact matches only, so a record whose text merely contains this one is not counted.
    const auto records = m_log.records();
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.text == text; }));
  }
  std::vector<nlohmann::json> backendRequests(const std::string& path) const {
    std::vector<nlohmann::json> found;
    for (const auto& r : m_backend->requests()) {
      if (r["path"] == path) found.push_back(r);
    }
    return found;
  }
  // The module names of deployd's last written deployment.
  std::vector<std::string> deployedNames() const {
    std::vector<std::string> names;
    const auto requests = m_deployd->requests();
    // Walks deployd's requests from the newest and reads only the latest PUT's modules; the result
    // is empty when no PUT was made.
    for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
      if ((*r)["method"] != "PUT") continue;
      const auto document = nlohmann::json::parse((*r)["body"].get<std::string>());
      // nlohmann::json keeps object keys sorted by default, so the names come out in alphabetical
      // order.
      for (const auto& [name, module] : document["deploymentConfig"]["modules"].items()) names.push_back(name);
      break;
    }
    return names;
  }

  // Declared first so that it is built before, and destroyed after, everything whose logs it
  // captures.
  updater::log::CaptureLog m_log;
  edge_testing::TempDir m_dir{"updengine"};
  ImageWorld m_world;  // also the HSM store
  // The backend server is made from the world's PKI, so it must be declared after m_world.
  std::unique_ptr<sim::UpdateBackend> m_backend = m_world.pki.server("backend");
  // Optional, so that a scenario can stop deployd by resetting it.
  std::optional<sim::Deployd> m_deployd{std::in_place};
  // Empty when mosquitto fails to start, which SetUp checks.
  std::optional<sim::TestBroker> m_broker = sim::TestBroker::start();
  sim::NotifySleepServer m_healthConnector;
  RecordedWaits m_waits;
  // The car and the orchestrator are declared after the runtime thread, so they are destroyed
  // before it.
  updater::runtime::testing::RuntimeThread m_engine;
  std::optional<vehicle::VehiclePublisher> m_car;
  std::unique_ptr<StateOrchestrator> m_orchestrator;
};

TEST_F(WholeEngine, ChecksAndReconcilesAgainstTheRegistryPodmanDeploydAndTheBackend) {
  ASSERT_NO_FATAL_FAILURE(initialise());
  ASSERT_TRUE(m_orchestrator);
  // These images are pushed once and reused by the later offers.
  const auto alpha2 = push("alpha", "2");
  const auto beta1 = push("beta", "1");
  const auto gamma1 = push("gamma", "1");
  const std::string host = m_world.registry->host();

  {
    SCOPED_TRACE("success: update, add, keep and remove");
    // deployd starts with alpha 1, gamma 1 and delta 1. The offer updates alpha, adds beta, keeps
    // gamma and leaves delta out.
    ASSERT_NO_FATAL_FAILURE(installed({{"alpha", "1"}, {"gamma", "1"}, {"delta", "1"}}));
    offer({{"alpha", "2", alpha2}, {"beta", "1", beta1}, {"gamma", "1", gamma1}}, "u-1");
    const auto checked = check();
    ASSERT_TRUE(checked.state.is<updater::states::State::Reconcile>()) << checked.state.displayName();
    // Drops the waits recorded during the check, so only the reconciliation's retries are
    // measured; a success has none.
    m_waits.take();
    const auto next = reconcile(checked.context);
    EXPECT_TRUE(next.state.is<updater::states::State::Ready>());
    // A successful reconciliation returns to Ready without arming a timer.
    EXPECT_FALSE(next.trigger);
    ASSERT_TRUE(next.context.update);
    EXPECT_TRUE(next.context.update->completed_at);
    EXPECT_TRUE(m_waits.take().empty());

    // Every desired image was loaded under its import reference.
    const auto tags = m_world.podmanTags();
    for (const auto* ref : {"/apps/alpha:2", "/apps/beta:1", "/apps/gamma:1"}) {
      // Each import reference is the registry host followed by the path, for example host +
      // "/apps/alpha:2".
      EXPECT_NE(tags.find(host + ref), std::string::npos) << ref << " in\n" << tags;
    }
    // The health connector heard of the modules that stop: updated and removed.
    ASSERT_FALSE(m_healthConnector.requests().empty());
    auto warned = nlohmann::json::parse(m_healthConnector.requests().back())["NotifySleep"]["moduleNames"]
                      .get<std::vector<std::string>>();
    // Sorted first, so the check does not depend on the order of the notice.
    std::sort(warned.begin(), warned.end());
    EXPECT_EQ(warned, (std::vector<std::string>{"alpha", "delta"}));
    // deployd holds every desired module, the kept one too, and not the removed one.
    EXPECT_EQ(deployedNames(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    // The diagnostics were reset in SetUp, so a nonzero year comes from this reconciliation.
    EXPECT_NE(updater::diagnostics::snapshot().last_update_year, 0u);

    // Then the tasks that follow: completion, current modules, a validation
    // pass (no container runs, so it reports the missing ones).
    ASSERT_TRUE(edge_testing::eventually(
        [&] { return !backendRequests("/vehicle/report/update/u-1/completed").empty(); }, 20s));
    ASSERT_TRUE(edge_testing::eventually(
        [&] { return !backendRequests("/vehicle/devices/WVW1/currentModules").empty(); }, 20s));
    const auto current = nlohmann::json::parse(backendRequests("/vehicle/devices/WVW1/currentModules").back()["body"].get<std::string>());
    EXPECT_NE(current.dump().find("beta"), std::string::npos) << current.dump();
    ASSERT_TRUE(edge_testing::eventually(
        [&] { return !backendRequests("/vehicle/report/consistency/").empty(); }, 20s));
    // A successful update sends no progress report.
    EXPECT_TRUE(backendRequests("/vehicle/report/update/u-1/progress").empty());
  }

  {
    SCOPED_TRACE("a pending update met under full privacy is not reported complete");
    const auto beta2 = push("beta", "2");
    offer({{"alpha", "2", alpha2}, {"beta", "2", beta2}, {"gamma", "1", gamma1}}, "u-2");
    const auto checked = check();
    ASSERT_TRUE(checked.state.is<updater::states::State::Reconcile>());
    ASSERT_NO_FATAL_FAILURE(setPrivacy(true));
    // Cleared so that the checks below see only this reconciliation's records.
    m_log.clear();
    const auto refused = reconcile(checked.context);
    EXPECT_TRUE(m_log.contains("FullPrivacy activated. Returning to Ready"));
    EXPECT_TRUE(m_log.contains("Not starting validation without an update"));
    EXPECT_EQ(lines("Starting completion"), 0u);
    // Completion is not started, yet the current-modules task still runs once.
    EXPECT_EQ(lines("Starting current modules task"), 1u);
    ASSERT_TRUE(refused.context.update);
    EXPECT_FALSE(refused.context.update->completed_at);

    // Privacy ends: nothing is waiting to report the uninstalled update.
    ASSERT_NO_FATAL_FAILURE(setPrivacy(false));
    const auto again = check();
    // The update is still offered, because it was never installed.
    EXPECT_TRUE(again.state.is<updater::states::State::Reconcile>());
    EXPECT_TRUE(backendRequests("/vehicle/report/update/u-2/completed").empty());

    // A later reconciliation installs it; only then is it reported complete.
    const auto installedNow = reconcile(refused.context);
    ASSERT_TRUE(installedNow.context.update);
    EXPECT_TRUE(installedNow.context.update->completed_at);
    ASSERT_TRUE(edge_testing::eventually(
        [&] { return !backendRequests("/vehicle/report/update/u-2/completed").empty(); }, 20s));
  }

  // The last two scenarios stop a peer each.
  {
    SCOPED_TRACE("an install that always fails: deployd is gone");
    const auto beta3 = push("beta", "3");
    offer({{"alpha", "2", alpha2}, {"beta", "3", beta3}, {"gamma", "1", gamma1}}, "u-3");
    const auto checked = check();
    ASSERT_TRUE(checked.state.is<updater::states::State::Reconcile>());
    // With deployd stopped, every install attempt fails.
    m_deployd.reset();
    m_waits.take();
    m_log.clear();
    const auto next = reconcile(checked.context);
    // Six attempts with five waits between them. The expected waits double from 2 seconds, and the
    // fifth is 30 rather than 32.
    EXPECT_EQ(m_log.count("Failed to install update: "), 6u);
    EXPECT_EQ(m_waits.take(), (std::vector<long>{2, 4, 8, 16, 30}));
    EXPECT_TRUE(next.trigger);
    // Once its retries are used up, the reconciliation asks to run again in 600 seconds and arms a
    // timer.
    EXPECT_TRUE(m_log.contains("Rescheduled Reconcile to run in RescheduleTime(600s)"));
    const auto reports = backendRequests("/vehicle/report/update/u-3/progress");
    // A single progress report carries the install failure.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0]["body"].get<std::string>().find("Cannot install modules in corvane"), std::string::npos)
        << reports[0]["body"];

    SCOPED_TRACE("a download that always fails: the registry is gone");
    // With the registry gone, the download fails before any install is tried.
    m_world.registry.reset();
    m_log.clear();
    const auto again = reconcile(next.context);
    // Downloads retry fewer times: three waits of 2, 4 and 8 seconds.
    EXPECT_EQ(m_waits.take(), (std::vector<long>{2, 4, 8}));
    EXPECT_TRUE(again.trigger);
    EXPECT_TRUE(m_log.contains("Rescheduled Reconcile to run in RescheduleTime(600s)"));
    // The install step is never reached.
    EXPECT_FALSE(m_log.contains("Sending to Corvane"));
    // The failed download adds a second progress report for u-3.
    EXPECT_EQ(backendRequests("/vehicle/report/update/u-3/progress").size(), 2u);
  }
}

}  // namespace
