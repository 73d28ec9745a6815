// The engine's whole start on a runtime of its own thread, as the program
// runs it: the real broker publishing the vehicle's VIN and backend URL, the
// HSM stand-in, the simulated backend and deployd, and the simulated health
// connector sending KOFF and KON. A shutdown request is a real SIGTERM.
#include "updater/engine/start/init0.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "sim/broker/test_broker.h"
#include "sim/cloud_connector/cloud_connector.h"
#include "sim/deployd/deployd.h"
#include "sim/health_connector/health_connector.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/connectors/grpc/testing/peer_stream.h"
#include "updater/engine/runtime/testing/runtime_thread.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"
#include "updater/engine/vehicle_connector/testing/vehicle_publisher.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace std::string_literals;
namespace handlers = updater::vehicle_connector::handlers;
namespace vehicle = updater::vehicle_testing;
using updater::states::init0::StartOptions;

struct Peers : updater::backend_testing::BackendPki {
  std::unique_ptr<sim::UpdateBackend> backend = server("backend");
  sim::Deployd deployd;
  std::optional<sim::TestBroker> broker = sim::TestBroker::start();
};

asio::awaitable<void> noWait(std::chrono::steady_clock::duration) { co_return; }

class EngineStart : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers().broker) << "mosquitto did not start";
    PeersSuite::SetUp();
    std::ofstream(m_dir.file("baseline.json")) << R"({"a":"1"})";
    ASSERT_TRUE(m_health.start("127.0.0.1:0"));
    ASSERT_TRUE(m_cloud.start("127.0.0.1:0"));
    ASSERT_TRUE(m_lingeringPeer.start("127.0.0.1:0"));
  }

  updater::settings::Settings settings() const {
    updater::settings::Settings s;
    s.cl_sdk_config = updater::settings::ClSDK{vehicle::sdkConfig(peers().broker->port())};
    s.corvane.deployment_daemon_socket_path = peers().deployd.socketPath();
    return s;
  }

  StartOptions options() {
    StartOptions o;
    o.init.blocking_pool = &m_engine.runtime.blockingPool();
    o.init.paths.baseline_file = m_dir.file("baseline.json");
    o.init.paths.container_engine_endpoint = "unix://" + m_dir.file("podman.sock");
    o.init.paths.notify_sleep_socket = m_dir.file("notify.sock");
    o.init.connect.sleep = noWait;
    o.init.hsm_pause = [](std::chrono::seconds) {};
    o.cycle.connect.blockingPool = &m_engine.runtime.blockingPool();
    o.cycle.connect.sleep = noWait;
    // Nothing listens there: that connector keeps trying, as on a vehicle without routinegate.
    o.cycle.routineGateEndpoint = "http://127.0.0.1:" + std::to_string(edge_testing::freeLoopbackPort());
    o.cycle.cloudConnectorEndpoint = "http://" + m_cloud.address();
    o.monitor.endpoint = "http://" + m_health.address();
    return o;
  }

  std::future<updater::Result<void>> start() {
    m_settings = settings();
    m_options = options();
    auto body = [this]() -> asio::awaitable<void> {
      const updater::states::init0::Transports transports{m_healthTransport, m_connectorTransport};
      auto result = co_await updater::states::init0::start(m_settings, transports, m_options);
      m_result.set_value(std::move(result));
    };
    asio::co_spawn(m_engine.runtime.executor(), body, asio::detached);
    return m_result.get_future();
  }

  bool heartbeatAnswered(std::uint64_t id) const {
    for (const auto& received : m_health.received(m_health.streamCount() - 1)) {
      if (received.message && received.message->has_check_heartbeat_resp() &&
          received.message->check_heartbeat_resp().unique_request_id() == id) {
        return true;
      }
    }
    return false;
  }

  // The answers to state changes on the newest stream, in order.
  std::vector<int> answers() const {
    std::vector<int> signals;
    for (const auto& received : m_health.received(m_health.streamCount() - 1)) {
      if (received.message && received.message->has_state_change_resp()) {
        signals.push_back(static_cast<int>(received.message->state_change_resp().current_signal()));
      }
    }
    return signals;
  }
  bool answered(std::size_t count, std::chrono::milliseconds limit = 20s) {
    return edge_testing::eventually([&] { return answers().size() >= count; }, limit);
  }
  std::vector<std::string> statesEntered() const {
    std::vector<std::string> states;
    for (const auto& text : m_log.texts(updater::log::Level::Info)) {
      if (text.starts_with("Going into State: ")) states.push_back(text.substr(18));
    }
    return states;
  }

  updater::log::CaptureLog m_log;
  edge_testing::TempDir m_dir{"updstart"};
  sim::HealthConnector m_health;
  sim::CloudConnector m_cloud;
  sim::HealthConnector m_lingeringPeer;  // serves the call that ends only when the test drops it
  // Outlive the runtime's tasks, which refer to them.
  connectors::grpc::Transport m_healthTransport;
  connectors::grpc::Transport m_connectorTransport;
  updater::runtime::testing::RuntimeThread m_engine;
  updater::settings::Settings m_settings;
  StartOptions m_options;
  std::promise<updater::Result<void>> m_result;
};

TEST_F(EngineStart, BootsIntoReconcileThenSuspendsResumesAndEndsOnSigtermWhileSuspended) {
  auto ended = start();
  ASSERT_TRUE(m_health.waitForStreams(1, 20s));
  ASSERT_TRUE(edge_testing::eventually([&] { return m_health.registration(0) == "vexa_vantor"; }, 10s));
  ASSERT_TRUE(m_log.waitFor("Initialising: Waiting for configuration", 20s));
  ASSERT_TRUE(edge_testing::eventually([&] { return m_log.count("on_message_ack_status : ") >= 6; }));
  vehicle::VehiclePublisher car(peers().broker->port());
  car.publish(handlers::kVinTopic, vehicle::stringMessage("WVW1"));
  car.publish(handlers::kUpdateServerTopic, vehicle::urlMessage(peers().backend->url()));

  ASSERT_TRUE(m_log.waitFor("Application vantor-app Boot Completed", 30s));
  ASSERT_TRUE(edge_testing::eventually([&] { return statesEntered().size() >= 2; }, 20s));
  EXPECT_EQ(statesEntered().at(0), "Reconcile");
  EXPECT_EQ(statesEntered().at(1), "Ready");
  EXPECT_TRUE(m_log.waitFor("Received Signal to update from check", 10s));

  // KON while running: answered at once, the engine goes on.
  ASSERT_TRUE(m_health.sendStateChange(2));
  ASSERT_TRUE(answered(1));
  EXPECT_TRUE(m_log.contains("Received resume, but was not suspended."));

  // KOFF: answered only after the resources are freed and every call on the
  // connectors' transport has ended; a second one at once. A call standing in
  // for a connector's whose end gRPC reports only later holds the answer back
  // until it ends.
  ASSERT_TRUE(m_cloud.waitForStreams(1, 20s));
  ASSERT_TRUE(edge_testing::eventually([&] { return m_connectorTransport.liveCalls() > 0; }, 10s));
  auto lingering = connectors::grpc::testing::openPeerStream(m_engine.runtime.executor(), m_connectorTransport,
                                                             m_lingeringPeer.address());
  ASSERT_TRUE(lingering.has_value());
  std::atomic<std::size_t> liveWhenAnswered{99};
  m_health.setObserver([&](std::size_t, const std::string& event, const sim::HealthConnector::Received* received) {
    if (event == "message" && received->message && received->message->has_state_change_resp() &&
        received->message->state_change_resp().current_signal() == 1) {
      liveWhenAnswered = m_connectorTransport.liveCalls();
    }
  });
  ASSERT_TRUE(m_health.sendStateChange(1));
  ASSERT_TRUE(m_log.waitFor("Free all tasks", 20s));
  EXPECT_TRUE(m_log.contains("Suspending vantor-app"));
  EXPECT_TRUE(m_cloud.waitForEnd(0, 10s));
  EXPECT_FALSE(answered(2, 500ms));
  connectors::grpc::testing::dropPeerStream(m_engine.runtime.executor(), *lingering);
  ASSERT_TRUE(answered(2));
  EXPECT_EQ(liveWhenAnswered.load(), 0u);
  ASSERT_TRUE(m_health.sendStateChange(1));
  ASSERT_TRUE(answered(3));
  EXPECT_TRUE(m_log.contains("Received suspend, but was already suspended."));

  // KON: resumed without a second initialisation, into Reconcile again.
  const auto before = statesEntered().size();
  ASSERT_TRUE(m_health.sendStateChange(2));
  ASSERT_TRUE(answered(4));
  const auto resumed = std::chrono::steady_clock::now();
  EXPECT_TRUE(m_log.waitFor("Resuming vantor-app"));
  ASSERT_TRUE(edge_testing::eventually([&] { return statesEntered().size() > before; }, 20s));
  EXPECT_EQ(statesEntered().at(before), "Reconcile");
  EXPECT_TRUE(m_cloud.waitForStreams(2, 20s));
  EXPECT_EQ(answers(), (std::vector<int>{2, 1, 1, 2}));
  EXPECT_EQ(m_log.count("Application vantor-app Boot Completed"), 1u);
  EXPECT_EQ(m_log.count("Initialising: Waiting for configuration"), 1u);

  // SIGTERM while suspended: the start ends with success and nothing is answered.
  ASSERT_TRUE(m_health.sendStateChange(1));
  ASSERT_TRUE(answered(5));
  ::raise(SIGTERM);
  ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(ended.get().has_value());
  EXPECT_TRUE(m_log.contains("Application vantor-app Shutting Down"));
  EXPECT_EQ(answers().size(), 5u);
  // The resumed cycle's first check, due a second after the resumption, ended
  // with the engine: had it still been waiting, it would fire now into the
  // closed channel, a panic that ends the program.
  std::this_thread::sleep_until(resumed + 1500ms);
  EXPECT_FALSE(m_log.contains("sender is disconnected"));
}

// Five flash alerts while a check waits for a backend that never answers:
// all of them wait in their channel. KOFF drops the vehicle connector all the
// same: it is answered within the engine's bounds (2 seconds to take it, 12
// to confirm), heartbeats are still answered, and SIGTERM ends the start.
TEST_F(EngineStart, FlashAlertsBehindABusyStateHoldUpNeitherKoffNorShutdown) {
  edge_testing::TakenLoopbackPort silentBackend;  // accepts into its backlog and never answers
  auto ended = start();
  ASSERT_TRUE(m_log.waitFor("Initialising: Waiting for configuration", 20s));
  ASSERT_TRUE(edge_testing::eventually([&] { return m_log.count("on_message_ack_status : ") >= 6; }));
  vehicle::VehiclePublisher car(peers().broker->port());
  car.publish(handlers::kVinTopic, vehicle::stringMessage("WVW1"));
  car.publish(handlers::kUpdateServerTopic, vehicle::urlMessage("https://" + silentBackend.endpoint()));
  car.publish(handlers::kClamp15Topic, "\x08\x01\x10\x01"s);
  car.publish(handlers::kMobileNetworkTopic, "\x08\x03"s);
  ASSERT_TRUE(m_log.waitFor("Loading update manifest from server", 30s));

  for (const char* module : {"one", "two", "three", "four", "five"}) {
    car.publish(handlers::kFlashAlertTopic, vehicle::flashAlert(module));
  }
  ASSERT_TRUE(edge_testing::eventually([&] { return m_log.count("FlashAlertModules EVENT: ") == 5; }));
  ASSERT_TRUE(m_health.sendStateChange(1));
  ASSERT_TRUE(answered(1, 14s)) << "KOFF not answered";
  EXPECT_EQ(answers(), (std::vector<int>{1}));
  EXPECT_EQ(m_log.count("Dropped flash alert message"), 0u);
  EXPECT_EQ(m_log.count("but the channel is closed."), 0u);
  ASSERT_TRUE(m_health.sendHeartbeat("vexa_vantor", 5));
  EXPECT_TRUE(edge_testing::eventually([&] { return heartbeatAnswered(5); }));

  ::raise(SIGTERM);
  ASSERT_EQ(ended.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(ended.get().has_value());
}

}  // namespace
