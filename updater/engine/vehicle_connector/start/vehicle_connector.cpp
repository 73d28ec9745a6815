#include "updater/engine/vehicle_connector/start/vehicle_connector.h"

#include <mutex>

#include "updater/common/log/log.h"
#include "updater/engine/runtime/blocking.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"

namespace updater::vehicle_connector {

namespace {

constexpr std::string_view kTarget = "updater::vehicle_connector";

// The connector as the blocking connect jobs see it. A job still queued when
// the start is cancelled runs after the connector is gone, so the jobs share
// this gate and reach the connector only while it is open; closing it waits
// for a connect that runs.
class ConnectGate {
 public:
  explicit ConnectGate(Connector* connector) : m_connector(connector) {}
  bool connect() {
    std::lock_guard lock(m_mutex);
    return m_connector != nullptr && m_connector->connect();
  }
  void close() {
    std::lock_guard lock(m_mutex);
    m_connector = nullptr;
  }

 private:
  std::mutex m_mutex;
  Connector* m_connector;  // guarded by m_mutex
};

// Closes the gate however the start ends, before the connector goes.
struct CloseOnExit {
  ConnectGate& gate;
  ~CloseOnExit() { gate.close(); }
};

// A plain function: the job owns its share of the gate.
auto connectJob(std::shared_ptr<ConnectGate> gate) {
  return [gate = std::move(gate)] { return gate->connect(); };
}

}  // namespace

boost::asio::awaitable<Result<std::unique_ptr<Connector>>> vehicle_connector(
    const vehicle_state::watch::VehicleStateProvider& handler, const std::optional<settings::ClSDK>& sdkSettings,
    const ConnectOptions& optionsArgument) {
  // Copied before the first wait. Reference parameters, not values: GCC 12
  // mishandles coroutine parameters of class types that own memory.
  const ConnectOptions options = optionsArgument;
  const std::string configuration = sdkSettings ? sdkSettings->path : std::string();
  auto receiver = std::make_unique<vehicle_state::watch::VehicleStateProvider>(handler);
  UPD_DEBUG(kTarget, "Initializing Vehicle Connector");
  auto created = Connector::create(options.serviceId, configuration, std::move(receiver));
  if (!created) co_return tl::unexpected(created.error().context("Could not connect to VehicleConnector"));
  std::unique_ptr<Connector> connector = std::move(*created);
  const auto gate = std::make_shared<ConnectGate>(connector.get());
  const CloseOnExit closeGate{*gate};

  bool connected = false;
  for (int attempt = 0; attempt < 5 && !connected; ++attempt) {
    UPD_INFO(kTarget, "Trying to connect to VehicleConnector: {}, with ini: {}", attempt, configuration);
    if (options.blockingPool != nullptr) {
      connected = co_await runtime::runBlocking(*options.blockingPool, connectJob(gate));
    } else {
      connected = connector->connect();
    }
    if (connected) {
      UPD_INFO(kTarget, "Connected to VehicleConnector");
      connector->version();
    } else {
      co_await options.sleep(options.pause);
    }
  }
  if (!connected) {
    connector.reset();
    co_return fail("Could not connect to VehicleConnector");
  }
  for (const auto& [topic, topicHandler] : handlers::MESSAGE_HANDLERS()) connector->registerTopic(topic);
  co_return std::move(connector);
}

}  // namespace updater::vehicle_connector
