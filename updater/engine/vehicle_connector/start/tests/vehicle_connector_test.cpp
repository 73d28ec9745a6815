// The vehicle connection against the real broker (mosquitto with the SDK's
// enhanced authentication), fed by a second SDK instance that publishes the
// vehicle topics as the vehicle would.
#include "updater/engine/vehicle_connector/start/vehicle_connector.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <future>
#include <vector>
#include <thread>

#include "clsdk/sdk_factory.h"

#include "sim/broker/test_broker.h"
#include "testing/eventually.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/trigger/channels.h"
#include "updater/engine/vehicle_connector/testing/vehicle_publisher.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace updater::vehicle_connector;
using updater::vehicle_connector::vehicle_state::Configuration;
using updater::vehicle_connector::vehicle_state::VehicleState;
using namespace std::string_literals;
using namespace updater::vehicle_testing;

// The engine's side: channels, watched state, provider, and collectors that
// record what arrives, all on a runtime that runs on its own thread.
class Engine {
 public:
  // Members are initialised in declaration order. runtime comes first, which m_work needs.
  // stateSender moves m_state.first out, so it must follow m_state. provider takes the
  // configuration sender, the flash-alert sender and stateSender, so it must come after all three.
  Engine()
      : m_work(asio::make_work_guard(runtime.context())),
        m_channels(updater::trigger::channels::make()),
        m_config(updater::runtime::makeUnbounded<Configuration>()),
        m_state(updater::runtime::makeWatch(VehicleState{})),
        stateSender(std::make_shared<updater::runtime::WatchSender<VehicleState>>(std::move(m_state.first))),
        provider(m_config.first, m_channels.first.flash_alert, stateSender) {
    // Drains the configuration channel until receive yields nothing. Each element's debug text is
    // recorded, and a copy of any backend URL receiver is kept.
    auto collectConfig = [this]() -> asio::awaitable<void> {
      while (auto element = co_await m_config.second.receive()) {
        std::lock_guard lock(mutex);
        configs.push_back(updater::debug::debugString(*element));
        if (auto* url = std::get_if<Configuration::BackendUrl>(&element->value())) backendUrl.emplace(url->receiver);
      }
    };
    // Works on a copy of the watch receiver and records the state after each change it sees.
    auto collectState = [this]() -> asio::awaitable<void> {
      auto watcher = m_state.second;
      while (co_await watcher.changed()) {
        std::lock_guard lock(mutex);
        states.push_back(watcher.borrow());
      }
    };
    m_configTask = updater::runtime::spawn(runtime.executor(), collectConfig);
    m_stateTask = updater::runtime::spawn(runtime.executor(), collectState);
    // The work guard keeps run() from returning while no work is queued; stop() releases it.
    m_thread = std::thread([this] { runtime.context().run(); });
  }
  ~Engine() {
    stop();
  }
  // Stops only once, since joinable is false after the join; the destructor calls it again
  // harmlessly. The guard is reset and the context stopped before the join, so run() returns even
  // with coroutines still waiting.
  void stop() {
    if (!m_thread.joinable()) return;
    m_work.reset();
    runtime.context().stop();
    m_thread.join();
  }

  // Runs the start-up on the runtime and waits for its result.
  updater::Result<std::unique_ptr<Connector>> connect(const std::string& sdkText, ConnectOptions options) {
    // Carries the coroutine's result to the calling thread; get() blocks until set_value.
    std::promise<updater::Result<std::unique_ptr<Connector>>> done;
    // Always overwrites the pool in options, so a caller that needs its own pool must call
    // vehicle_connector directly.
    options.blockingPool = &runtime.blockingPool();
    // Named, not a braced temporary: GCC 12 destroys such coroutine arguments twice.
    const std::optional<updater::settings::ClSDK> sdk = updater::settings::ClSDK{sdkText};
    // Captures locals by reference; they stay alive because connect blocks on the future until the
    // body sets it.
    auto body = [&]() -> asio::awaitable<void> {
      done.set_value(co_await vehicle_connector(provider, sdk, options));
    };
    asio::co_spawn(runtime.executor(), body, asio::detached);
    return done.get_future().get();
  }
  // As initialisation does once it has its configuration.
  void dropConfigReceiver() {
    // The task handle is used on the runtime thread only, so the abort is posted there.
    asio::post(runtime.context(), [this] { m_configTask.abort(); });
    // Waits until the collector has finished, so nothing still waits on the channel when its
    // receiver is destroyed.
    ASSERT_TRUE(edge_testing::eventually([&] { return m_configTask.isFinished(); }));
    std::promise<void> done;
    // The receiver is destroyed inside an inner scope on the runtime thread; done makes the caller
    // wait until that has happened.
    asio::post(runtime.context(), [&] {
      { auto gone = std::move(m_config.second); }
      done.set_value();
    });
    done.get_future().get();
  }
  template <typename F>
  auto locked(F f) {
    std::lock_guard lock(mutex);
    return f();
  }

  updater::runtime::Runtime runtime{2};

 private:
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  std::pair<updater::trigger::channels::Senders, updater::trigger::channels::Receivers> m_channels;
  std::pair<updater::runtime::UnboundedSender<Configuration>, updater::runtime::UnboundedReceiver<Configuration>> m_config;
  std::pair<updater::runtime::WatchSender<VehicleState>, updater::runtime::WatchReceiver<VehicleState>> m_state;

 public:
  // Shared with provider, so the test reads the same version() and borrow() that the provider
  // publishes through.
  std::shared_ptr<updater::runtime::WatchSender<VehicleState>> stateSender;
  vehicle_state::watch::VehicleStateProvider provider;
  updater::trigger::channels::Receivers& triggers() { return m_channels.second; }

  // Guards the collectors' results, which the runtime thread writes while the test thread reads
  // them.
  std::mutex mutex;
  std::vector<std::string> configs;                                    // guarded by mutex
  std::optional<updater::runtime::WatchReceiver<updater::url::Url>> backendUrl;  // guarded by mutex
  std::vector<VehicleState> states;                                    // guarded by mutex

 private:
  updater::runtime::TaskHandle m_configTask;
  updater::runtime::TaskHandle m_stateTask;
  std::thread m_thread;
};

class UpdVehicleConnection : public ::testing::Test {
 protected:
  // One broker for the whole suite, created once and deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    auto started = sim::TestBroker::start();
    ASSERT_TRUE(started) << "mosquitto did not start";
    s_broker = new sim::TestBroker(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete s_broker;
    s_broker = nullptr;
  }
  static int port() { return s_broker->port(); }

  static sim::TestBroker* s_broker;
  updater::log::CaptureLog capture;
};

sim::TestBroker* UpdVehicleConnection::s_broker = nullptr;

TEST_F(UpdVehicleConnection, RegistersTheSixTopicsAndFeedsStateConfigurationAndUrl) {
  Engine engine;
  auto connector = engine.connect(sdkConfig(port()), {});
  ASSERT_TRUE(connector) << connector.error().chain();
  EXPECT_TRUE(capture.contains("Trying to connect to VehicleConnector: 0, with ini: " + sdkConfig(port())));
  EXPECT_TRUE(capture.contains("Connected to VehicleConnector"));
  EXPECT_TRUE(capture.contains("CL-SDK Version "));
  // Six acknowledgements, one per entry of get_topic_mapping.
  EXPECT_TRUE(edge_testing::eventually([&] { return capture.count("on_message_ack_status : ") == 6; }));
  for (const auto& [topic, handler] : handlers::get_topic_mapping()) {
    EXPECT_TRUE(capture.contains("VehicleConnector lib : on_message_ack_status : " + topic)) << topic;
  }

  VehiclePublisher vehicle(port());
  ASSERT_TRUE(vehicle.connected);
  // Publishes only on change: false as the first message and true twice in a
  // row publish nothing more. A VIN behind each step marks that it was handled.
  auto configs = [&] { return engine.locked([&] { return engine.configs.size(); }); };
  auto published = [&] { return engine.stateSender->version(); };
  vehicle.publish(handlers::kClamp15Topic, "\x08\x01\x10\x00"s);
  vehicle.publish(handlers::kVinTopic, stringMessage("A"));
  // One configuration shows the VIN was handled, and with it the clamp message sent before it;
  // version 0 shows that false, the default, published nothing.
  ASSERT_TRUE(edge_testing::eventually([&] { return configs() == 1; }));
  EXPECT_EQ(published(), 0u);
  // Clamp 15 turns true, the first change, so the version moves to 1.
  vehicle.publish(handlers::kClamp15Topic, "\x08\x01\x10\x01"s);
  ASSERT_TRUE(edge_testing::eventually([&] { return published() == 1; }));
  // Status 3 with value 1 is still true, so nothing is published; the VIN "B" behind it proves it
  // was handled.
  vehicle.publish(handlers::kClamp15Topic, "\x08\x03\x10\x01"s);
  vehicle.publish(handlers::kVinTopic, stringMessage("B"));
  ASSERT_TRUE(edge_testing::eventually([&] { return configs() == 2; }));
  EXPECT_EQ(published(), 1u);
  // Connectivity 3 sets the mobile-network field, the second change.
  vehicle.publish(handlers::kMobileNetworkTopic, "\x08\x03"s);
  ASSERT_TRUE(edge_testing::eventually([&] { return published() == 2; }));
  EXPECT_EQ(engine.stateSender->borrow(), (VehicleState{true, true, false}));
  vehicle.publish(handlers::kClamp15Topic, "\x08\x01\x10\x00"s);
  ASSERT_TRUE(edge_testing::eventually([&] { return published() == 3; }));
  EXPECT_EQ(engine.stateSender->borrow(), (VehicleState{false, true, false}));
  // The collector runs on the runtime thread, so its last recorded state is polled rather than
  // read at once.
  EXPECT_TRUE(edge_testing::eventually([&] { return engine.locked([&] { return engine.states.back(); }) == VehicleState{false, true, false}; }));
  // Cleared so that the next configurations are at indices 0 and 1.
  engine.locked([&] { engine.configs.clear(); });

  vehicle.publish(handlers::kVinTopic, stringMessage("WVW1"));
  // "not a url" is refused with a log line and adds no configuration, so only the VIN and the
  // first URL arrive.
  vehicle.publish(handlers::kUpdateServerTopic, urlMessage("not a url"));
  vehicle.publish(handlers::kUpdateServerTopic, urlMessage("https://first.example"));
  ASSERT_TRUE(edge_testing::eventually([&] { return engine.locked([&] { return engine.configs.size(); }) == 2; }));
  engine.locked([&] {
    EXPECT_EQ(engine.configs[0], "Vin(\"WVW1\")");
    EXPECT_EQ(engine.configs[1], "BackendUrl(Receiver(\"https://first.example/\"))");
  });
  EXPECT_TRUE(capture.contains("Failed to parse backend url 'not a url'"));

  // Later URLs only move the watched value; the same one again still wakes watchers.
  auto watcher = engine.locked([&] { return *engine.backendUrl; });
  vehicle.publish(handlers::kUpdateServerTopic, urlMessage("https://second.example"));
  ASSERT_TRUE(edge_testing::eventually([&] { return watcher.hasChanged(); }));
  EXPECT_EQ(watcher.borrowAndUpdate().href(), "https://second.example/");
  vehicle.publish(handlers::kUpdateServerTopic, urlMessage("https://second.example"));
  ASSERT_TRUE(edge_testing::eventually([&] { return watcher.hasChanged(); }));
  // Repeated URLs update only the watched value, so the configuration count stays 2.
  EXPECT_EQ(engine.locked([&] { return engine.configs.size(); }), 2u);

  // After initialisation took its configuration, a VIN is dropped with the warning.
  engine.dropConfigReceiver();
  vehicle.publish(handlers::kVinTopic, stringMessage("WVW2"));
  EXPECT_TRUE(capture.waitFor(
      "Received config Vin(\"WVW2\") but the channel is closed. This is probably because the application has already "
      "started with the config of previous messages."));

  // The flash alert goes through the trigger channel, not the closed configuration channel, so it
  // still arrives.
  vehicle.publish(handlers::kFlashAlertTopic, flashAlert("nav"));
  ASSERT_TRUE(capture.waitFor("FlashAlertModules EVENT: FlashAlert { received_at: Instant"));
  auto alert = engine.triggers().flash_alert.tryReceive();
  // Polls up to 200 times at 5 ms intervals, about one second, since tryReceive does not wait.
  for (int i = 0; i < 200 && !alert; ++i) {
    std::this_thread::sleep_for(5ms);
    alert = engine.triggers().flash_alert.tryReceive();
  }
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->module, "nav");
  // Releases the connector while the runtime still runs, before the engine stops it.
  connector->reset();
  engine.stop();
}

TEST_F(UpdVehicleConnection, PayloadsWithoutHandlerOrThatCannotBeReadChangeNothing) {
  Engine engine;
  // Calls the provider directly, without a broker, with a topic that has no handler.
  engine.provider.receive("jux/v1/other", cl_sdk_sys::Status::Ok, "x");
  EXPECT_TRUE(capture.contains("No mapping for jux/v1/other"));
  EXPECT_TRUE(capture.contains("Could not process message from 'jux/v1/other': No mapping"));
  // Key 0x0a is field 1 LengthDelimited, while the privacy flag expects a Varint.
  engine.provider.receive(std::string(handlers::kPrivacyTopic), cl_sdk_sys::Status::Ok, "\x0a\x00"s);
  EXPECT_TRUE(capture.contains("Could not process message from 'jux/v1/vehicle/connectivity/privacy/modes': Cannot "
                               "read privacy modes: failed to decode Protobuf message: "
                               "PrivacyModes.isFullPrivacyModeActive: invalid wire type: LengthDelimited (expected "
                               "Varint)"));
  // Neither failure touched the state, which stays at its default.
  EXPECT_EQ(engine.provider.state(), VehicleState{});
  engine.stop();
}

TEST_F(UpdVehicleConnection, RefusingBrokerGivesFiveAttemptsThenTheErrorAndTheInstanceIsDeleted) {
  sim::TestBrokerOptions anonymous;
  anonymous.anonymous = true;  // refuses the SDK's authentication
  auto refusing = sim::TestBroker::start(anonymous);
  ASSERT_TRUE(refusing);
  Engine engine;
  std::vector<std::chrono::steady_clock::duration> pauses;
  std::mutex pausesMutex;
  ConnectOptions options;
  // Records each pause and returns at once, so the retries take no real time.
  options.sleep = [&](std::chrono::steady_clock::duration d) -> asio::awaitable<void> {
    {
      std::lock_guard lock(pausesMutex);
      pauses.push_back(d);
    }
    co_return;
  };
  auto connector = engine.connect(sdkConfig(refusing->port()), options);
  ASSERT_FALSE(connector);
  EXPECT_EQ(connector.error().message(), "Could not connect to VehicleConnector");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(capture.contains("Trying to connect to VehicleConnector: " + std::to_string(i)));
  EXPECT_EQ(capture.count("Trying to connect to VehicleConnector"), 5u);
  // Five pauses of 5 s, one after each of the five attempts, the last included.
  EXPECT_EQ(pauses, std::vector<std::chrono::steady_clock::duration>(5, 5s));
  EXPECT_TRUE(capture.contains("Cleanup VehicleConnector"));
  // The service id is free again: the instance was deleted.
  auto* again = fennic::clsdk::SDKFactory::createInstanceRaw("%container_update", "");
  ASSERT_NE(again, nullptr);
  // Deletes the probe instance so that later tests can create theirs.
  fennic::clsdk::SDKFactory::deleteInstance(again);
  engine.stop();
}

TEST_F(UpdVehicleConnection, RegistersTheTopicsAgainAfterABrokerRestart) {
  Engine engine;
  auto connector = engine.connect(sdkConfig(port()), {});
  ASSERT_TRUE(connector);
  ASSERT_TRUE(edge_testing::eventually([&] { return capture.count("on_message_ack_status : ") == 6; }));
  s_broker->stop();
  ASSERT_TRUE(s_broker->restart());
  // Allows up to 30 s for the connection to come back and resubscribe.
  ASSERT_TRUE(edge_testing::eventually([&] { return capture.contains("VehicleConnector lib : resubscribe"); }, 30s));
  EXPECT_TRUE(edge_testing::eventually([&] { return capture.count("VehicleConnector lib : resubscribe to topic ") == 6; }));
  // Twelve acknowledgements: six from the first subscription and six after the restart.
  EXPECT_TRUE(edge_testing::eventually([&] { return capture.count("on_message_ack_status : ") == 12; }));
  VehiclePublisher vehicle(port());
  // Field 1 varint 1 sets full privacy, the first state change, so exactly one state is recorded.
  vehicle.publish(handlers::kPrivacyTopic, "\x08\x01"s);
  ASSERT_TRUE(edge_testing::eventually([&] { return engine.locked([&] { return engine.states.size(); }) == 1; }));
  EXPECT_TRUE(engine.provider.state().is_full_privacy_mode_active);
  connector->reset();
  engine.stop();
}

// More alerts than the channel holds while Ready takes none: the network
// thread keeps them in order up to the bound, drops the rest with a warning
// naming each, and goes on delivering the other topics.
TEST_F(UpdVehicleConnection, FlashAlertsBeyondTheBoundAreDroppedWithAWarningAndOtherTopicsGoOn) {
  Engine engine;
  auto connector = engine.connect(sdkConfig(port()), {});
  ASSERT_TRUE(connector);
  ASSERT_TRUE(edge_testing::eventually([&] { return capture.count("on_message_ack_status : ") == 6; }));
  VehiclePublisher vehicle(port());
  const std::size_t bound = updater::trigger::channels::kFlashAlertCapacity;
  std::vector<std::string> modules;
  // Two more alerts than the channel holds, named m0 upward, so the last two overflow.
  for (std::size_t i = 0; i < bound + 2; ++i) modules.push_back("m" + std::to_string(i));
  for (const auto& module : modules) vehicle.publish(handlers::kFlashAlertTopic, flashAlert(module));
  vehicle.publish(handlers::kPrivacyTopic, "\x08\x01"s);
  vehicle.publish(handlers::kVinTopic, stringMessage("WVW1"));

  // The VIN published after every alert still arrives, which shows the overflow does not stall the
  // network thread.
  ASSERT_TRUE(edge_testing::eventually([&] { return engine.locked([&] { return engine.configs.size(); }) == 1; }))
      << "the VIN did not arrive behind the alerts";
  EXPECT_TRUE(engine.provider.state().is_full_privacy_mode_active);
  // Each overflowing module is named in a warning together with the bound.
  for (std::size_t i = bound; i < modules.size(); ++i) {
    EXPECT_TRUE(capture.contains("module: \"" + modules[i] + "\" }: " + std::to_string(bound) +
                                 " alerts already wait for the engine."))
        << modules[i];
  }
  EXPECT_EQ(capture.count("Dropped flash alert message FlashAlert { received_at: Instant"), 2u);
  // The channel is full but still open, so the closed-channel warning must not appear.
  EXPECT_EQ(capture.count("but the channel is closed."), 0u);
  std::vector<std::string> waiting;
  while (auto alert = engine.triggers().flash_alert.tryReceive()) waiting.push_back(alert->module);
  // The channel keeps the first bound alerts in the order they were published.
  EXPECT_EQ(waiting, std::vector<std::string>(modules.begin(), modules.begin() + static_cast<std::ptrdiff_t>(bound)));
  connector->reset();
  engine.stop();
}

// Once a connection's handler has ended receiving, a flash alert is dropped
// even with room in the channel, whereas a copy of the provider made for the
// next connection still delivers.
TEST_F(UpdVehicleConnection, AHandlerThatEndedReceivingDropsLaterFlashAlertsAndTheNextCopyDelivers) {
  Engine engine;
  const std::string topic(handlers::kFlashAlertTopic);
  // A copy of the provider standing in for one connection's handler.
  vehicle_state::watch::VehicleStateProvider handler = engine.provider;
  handler.receive(topic, cl_sdk_sys::Status::Ok, flashAlert("waiting"));
  handler.endReceiving();
  handler.receive(topic, cl_sdk_sys::Status::Ok, flashAlert("later"));
  EXPECT_TRUE(capture.contains("Received flash alert message FlashAlert { received_at: Instant"));
  EXPECT_TRUE(capture.contains("module: \"later\" } but the channel is closed."));
  // The alert taken before endReceiving is still waiting; the later one was dropped.
  EXPECT_EQ(engine.triggers().flash_alert.tryReceive()->module, "waiting");
  EXPECT_EQ(engine.triggers().flash_alert.tryReceive(), std::nullopt);

  // A fresh copy from engine.provider has not ended receiving, so it delivers through the same
  // channel.
  vehicle_state::watch::VehicleStateProvider next = engine.provider;
  next.receive(topic, cl_sdk_sys::Status::Ok, flashAlert("next"));
  EXPECT_EQ(engine.triggers().flash_alert.tryReceive()->module, "next");
  engine.stop();
}

// A shutdown request cancels the start while its connect job still waits for
// a pool thread; that job runs later, after the connector is gone.
TEST_F(UpdVehicleConnection, AConnectJobThatRunsAfterTheCancelledStartTouchesNothing) {
  Engine engine;
  // One thread, and its first job blocks until release is set, so the connect job queues behind
  // it.
  asio::thread_pool pool(1);
  std::promise<void> release;
  asio::post(pool, [wait = release.get_future().share()] { wait.wait(); });
  ConnectOptions options;
  options.blockingPool = &pool;
  const std::optional<updater::settings::ClSDK> sdk = updater::settings::ClSDK{sdkConfig(port())};
  auto start = updater::runtime::spawn(engine.runtime.executor(), [&]() -> asio::awaitable<void> {
    co_await vehicle_connector(engine.provider, sdk, options);
  });
  // The first attempt is logged while its connect job still waits for the pool thread.
  ASSERT_TRUE(capture.waitFor("Trying to connect to VehicleConnector: 0"));
  // The abort runs on the runtime thread, where the start coroutine runs.
  asio::post(engine.runtime.context(), [&] { start.abort(); });
  ASSERT_TRUE(edge_testing::eventually([&] { return start.isFinished(); }));
  EXPECT_TRUE(capture.contains("Cleanup VehicleConnector"));
  // Lets the queued connect job run after the start has finished; pool.join waits for that job to
  // complete.
  release.set_value();
  pool.join();
  EXPECT_FALSE(capture.contains("Connected to VehicleConnector"));
  engine.stop();
}

}  // namespace
