// Initialisation against the real broker (the vehicle's VIN and backend URL
// published as the vehicle would), the HSM stand-in and the simulated update
// backend.
#include "updater/engine/states/state_orchestrator/init.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <filesystem>
#include <fstream>
#include <future>

#include "sim/broker/test_broker.h"
#include "sim/deployd/deployd.h"
#include "testing/eventually.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/runtime/testing/runtime_thread.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"
#include "updater/engine/vehicle_connector/testing/vehicle_publisher.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using updater::states::state_orchestrator::InitOptions;
using updater::states::state_orchestrator::StateOrchestrator;
using InitResult = updater::Result<std::unique_ptr<StateOrchestrator>>;
using updater::states::context::UpdateContext;
using updater::states::state_orchestrator::schedule::Execution;
using updater::vehicle_connector::vehicle_state::VehicleState;
using namespace std::string_literals;
namespace handlers = updater::vehicle_connector::handlers;
namespace vehicle = updater::vehicle_testing;

// A one-module update list for the scripted backend to return; the check turns it into a single
// change.
const std::string kList =
    R"({"modules":[{"name":"a","version":"1","downloader":{"Oci":{"registry":"reg/a@sha256:aa","credentials":)"
    R"({"server":"reg","username":"u","password":"p"},"imageId":"sha256:ia"}},"installer":{"corVane":{}}}],)"
    R"("header":{"modules":{"hash":"h"}}})";

// The peers shared by each test: the update backend server made from the PKI, a simulated deployd
// and a broker, which is empty when mosquitto did not start.
struct Peers : updater::backend_testing::BackendPki {
  std::unique_ptr<sim::UpdateBackend> backend = server("backend");
  sim::Deployd deployd;
  std::optional<sim::TestBroker> broker = sim::TestBroker::start();
};

// An awaitable that completes at once, so connect retries do not wait.
asio::awaitable<void> noWait() { co_return; }

// Runs initialisation on a runtime of its own thread, as the program does.
class Engine : public updater::runtime::testing::RuntimeThread {
 public:
  // Settings and options are kept in members so they live as long as the coroutine that reads
  // them. The blocking pool is always set to this runtime's pool.
  std::future<InitResult> start(updater::settings::Settings settings, InitOptions options) {
    m_settings = std::move(settings);
    m_options = std::move(options);
    m_options.blocking_pool = &runtime.blockingPool();
    auto body = [this]() -> asio::awaitable<void> {
      auto result = co_await updater::states::state_orchestrator::init(m_settings, m_options);
      // A promise can be set only once and its future taken only once, so start may be called only
      // once per Engine.
      m_result.set_value(std::move(result));
    };
    asio::co_spawn(runtime.executor(), body, asio::detached);
    return m_result.get_future();
  }
  // True when the runtime runs a task posted now within the limit.
  bool serves() {
    // Posts a task and waits for it. With the ten-second limit, a runtime thread held by init
    // would make this return false.
    std::promise<void> ran;
    asio::post(runtime.context(), [&] { ran.set_value(); });
    return ran.get_future().wait_for(10s) == std::future_status::ready;
  }

 private:
  updater::settings::Settings m_settings;
  InitOptions m_options;
  std::promise<InitResult> m_result;
};

class Initialisation : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  // Checks the broker before PeersSuite's own setup, then writes the baseline whose hash the first
  // test checks.
  void SetUp() override {
    ASSERT_TRUE(peers().broker) << "mosquitto did not start";
    PeersSuite::SetUp();
    writeBaseline(R"({"b":"2","a":"1"})");
  }

  void writeBaseline(const std::string& content) { std::ofstream(m_dir.file("baseline.json")) << content; }
  updater::settings::Settings settings() const {
    updater::settings::Settings s;
    s.cl_sdk_config = updater::settings::ClSDK{vehicle::sdkConfig(peers().broker->port())};
    s.corvane.deployment_daemon_socket_path = peers().deployd.socketPath();
    return s;
  }
  InitOptions options() {
    InitOptions o;
    o.paths.baseline_file = m_dir.file("baseline.json");
    o.paths.container_engine_endpoint = "unix://" + m_dir.file("podman.sock");
    o.connect.sleep = [](std::chrono::steady_clock::duration) { return noWait(); };
    // Records each HSM pause instead of sleeping, so a test can count the retries.
    o.hsm_pause = [this](std::chrono::seconds pause) { m_hsmPauses.push_back(pause); };
    return o;
  }
  // Waits until the engine listens to every vehicle topic.
  void awaitSubscriptions() {
    ASSERT_TRUE(m_log.waitFor("Initialising: Waiting for configuration"));
    ASSERT_TRUE(edge_testing::eventually([&] { return m_log.count("on_message_ack_status : ") >= 6; }));
  }
  // The whole initialisation, configured as the vehicle would.
  InitResult initialise(Engine& engine, InitOptions o) {
    auto result = engine.start(settings(), std::move(o));
    awaitSubscriptions();
    vehicle::VehiclePublisher car(peers().broker->port());
    car.publish(handlers::kVinTopic, vehicle::stringMessage("WVW1"));
    car.publish(handlers::kUpdateServerTopic, vehicle::urlMessage(peers().backend->url()));
    // Throws instead of asserting, because gtest's fatal assertions need a function that returns
    // void.
    if (result.wait_for(30s) != std::future_status::ready) throw std::runtime_error("initialisation did not end");
    return result.get();
  }
  // Returns the index of the first info line starting with the prefix, or the number of lines when
  // none does, so a missing line sorts after every present one.
  std::size_t lineIndex(const std::string& prefix) const {
    const auto texts = m_log.texts(updater::log::Level::Info);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].starts_with(prefix)) return i;
    }
    return texts.size();
  }

  updater::log::CaptureLog m_log;
  edge_testing::TempDir m_dir{"updinit"};
  std::vector<std::chrono::seconds> m_hsmPauses;
};

TEST_F(Initialisation, WaitsForVinAndUrlWithoutHoldingTheRuntimeThenBuildsTheEngine) {
  Engine engine;
  auto result = engine.start(settings(), options());
  ASSERT_NO_FATAL_FAILURE(awaitSubscriptions());
  vehicle::VehiclePublisher car(peers().broker->port());
  ASSERT_TRUE(car.connected);
  // A VIN alone does not end the wait; init also needs the backend URL.
  car.publish(handlers::kVinTopic, vehicle::stringMessage("WVW-FIRST"));
  ASSERT_TRUE(m_log.waitFor("Received configuration element Vin: WVW-FIRST"));
  // The configuration may come much later; the runtime's other tasks go on.
  EXPECT_TRUE(engine.serves());
  // wait_for(0s) only polls: the result must not be ready yet.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  // A second VIN replaces the first, as the finished configuration shows below.
  car.publish(handlers::kVinTopic, vehicle::stringMessage("WVW-SECOND"));
  ASSERT_TRUE(m_log.waitFor("Received configuration element Vin: WVW-SECOND"));
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  car.publish(handlers::kUpdateServerTopic, vehicle::urlMessage(peers().backend->url()));
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  auto orchestrator = result.get();
  ASSERT_TRUE(orchestrator) << orchestrator.error().chain();

  // The URL is logged with a trailing slash appended.
  const auto url = lineIndex("Received configuration element BackendUrl: " + peers().backend->url() + "/");
  const auto finished = lineIndex("Finished config with '");
  EXPECT_LT(lineIndex("Received configuration element Vin: WVW-SECOND"), url);
  EXPECT_LT(url, finished);
  const auto texts = m_log.texts(updater::log::Level::Info);
  ASSERT_LT(finished, texts.size());
  // The finished configuration holds the last VIN received and the client certificate tag.
  EXPECT_NE(texts[finished].find("vin: \"WVW-SECOND\""), std::string::npos) << texts[finished];
  EXPECT_NE(texts[finished].find("client_cert_tag: \"MOS\""), std::string::npos) << texts[finished];
  EXPECT_LT(finished, lineIndex("Initialisation finished"));
  EXPECT_LT(lineIndex("Initialisation finished"), texts.size());
  EXPECT_EQ((*orchestrator)->backend.vin, "WVW-SECOND");

  // The baseline's hash names it in every update-list request.
  EXPECT_TRUE(m_log.contains("Normalized baseline for hashing to: [a:1][b:2]"));
  // The expected SHA-256 of "[a:1][b:2]", the normalized form of the baseline written in SetUp.
  const std::string digest = "04341662521243c290c07603dc4a3334e3e0f75b20cd6599361e87b6c70a44a2";
  EXPECT_EQ((*orchestrator)->baseline.hash, digest);
  // The check it built asks the backend with that hash and deployd on the
  // socket of the settings, once the vehicle allows it.
  car.publish(handlers::kClamp15Topic, "\x08\x01\x10\x01"s);
  car.publish(handlers::kMobileNetworkTopic, "\x08\x03"s);
  const VehicleState online{true, true, false};
  ASSERT_TRUE(edge_testing::eventually([&] { return (*orchestrator)->vehicle_state.borrow() == online; }));
  peers().backend->setScript({{"manifest", {{"status", 200}, {"content_type", "application/json"}, {"body", kList}}}});
  const auto& check = *(*orchestrator)->check;
  const auto next = engine.await([&]() -> asio::awaitable<Execution> {
    const UpdateContext none;
    co_return co_await check.execute(none);
  });
  ASSERT_TRUE(next.state.is<updater::states::State::Reconcile>()) << next.state.displayName();
  ASSERT_TRUE(next.context.update);
  // The list's single module yields a single change.
  EXPECT_EQ(next.context.update->change_set.changes.size(), 1u);
  const auto request = peers().backend->requests().back();
  EXPECT_EQ(request["path"], "/vehicle/manifest");
  EXPECT_EQ(request["query"], "baseline=" + digest);
  // The check made exactly one request to deployd, on the socket from the settings.
  EXPECT_EQ(peers().deployd.requests().size(), 1u);

  // The default check intervals: 7200 seconds, and 10 minutes after a failure.
  EXPECT_EQ((*orchestrator)->check->update_interval(), 7200s);
  EXPECT_EQ((*orchestrator)->check->failure_interval(), 600s);
  EXPECT_EQ((*orchestrator)->reconcile_parts.hosts_file, "/etc/hosts");
  EXPECT_TRUE(m_hsmPauses.empty());
  // Drops the built orchestrator while the Engine's runtime is still running.
  orchestrator->reset();
}

TEST_F(Initialisation, AnHsmWithoutRootEndsTheProgramAfterItsRetries) {
  // Removing the store's root item makes every read of the root certificate fail.
  std::filesystem::remove(peers().file("ROOT"));
  Engine engine;
  auto result = initialise(engine, options());
  // Restores the root item for the later tests, after initialisation has already ended.
  peers().writeItem("ROOT", peers().pem("backend_root"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().isFatal());
  EXPECT_EQ(result.error().message(), "Unable to get Root Cert from cryptoapi");
  // Five one-second pauses come before the fatal error.
  EXPECT_EQ(m_hsmPauses, std::vector<std::chrono::seconds>(5, 1s));
  EXPECT_FALSE(m_log.contains("Initialisation finished"));
}

TEST_F(Initialisation, EndsWithTheErrorOfABadBaselineOrEndpoint) {
  {
    // A number where a text is required makes parsing fail before any broker subscription is made.
    writeBaseline(R"({"b":"2","a":1})");
    Engine engine;
    auto result = engine.start(settings(), options()).get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Could not read json of baseline file");
    EXPECT_FALSE(m_log.contains("Initialising: Waiting for configuration"));
    // A valid baseline, so that the endpoint cases get past the baseline.
    writeBaseline("{}");
  }
  struct Case {
    std::string endpoint;
    std::string error;
  };
  // Both endpoints are rejected only after the vehicle configuration has arrived, when the
  // container client is created. That is why the cases use the full initialise, and the error is
  // not fatal.
  const Case cases[] = {
      {"tcp://127.0.0.1:1", "The protocol is not supported. Must start with unix://. Was 'tcp://127.0.0.1:1'"},
      {"/run/podman/podman.sock", "The address is invalid. Was '/run/podman/podman.sock'"},
  };
  for (const auto& c : cases) {
    m_log.clear();
    Engine engine;
    auto o = options();
    o.paths.container_engine_endpoint = c.endpoint;
    auto result = initialise(engine, o);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), c.error);
    EXPECT_FALSE(result.error().isFatal());
    EXPECT_TRUE(m_log.contains("create_docker_client " + c.endpoint));
  }
}

}  // namespace
