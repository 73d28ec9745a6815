// A simulated vehicle around the real updater program, for programs that run
// inside their own namespaces (see namespaces.h). Every peer sits where the
// updater expects it:
//   - the simulated health connector on 127.0.0.1:8005 and its NotifySleep
//     socket on /run/stramo/container_update.sock (answering at once; switch
//     with notifySleep.setMode);
//   - the simulated cloud connector on 127.0.0.1:50050;
//   - the broker (free port, its log in brokerLog()) with the vehicle's topics
//     published through the SDK (configure(), publish());
//   - the HSM store and test PKI (pki), the simulated backend, and deployd on
//     /run/stramo/deployd.sock, the path the updater's settings name;
//   - when asked: the registry with its token service and a podman service on
//     /run/podman/podman.sock (needed only to install modules), and the real
//     routinegate on 127.0.0.1:4712 (switched on, its services offered).
// The baseline and initial modules files are written to /data/stramo/etc.
// Heavy: one per test program (PeersSuite<Peers> with Peers deriving from
// it); the updater itself runs per case as an UpdaterProcess. Everything is
// stopped when the object goes. A program uses it like this:
//
//   struct Peers : VehicleWorld { Peers() : VehicleWorld({.podman = true}) {} };
//   class T : public updater::backend_testing::PeersSuite<Peers> {};
//   TEST_F(T, X) {
//     UpdaterProcess updater(peers());
//     ASSERT_TRUE(updater.waitForConfigurationWait());
//     peers().configure();
//     ASSERT_TRUE(updater.waitForLog("Application vantor-app Boot Completed"));
//   }
//   int main(int argc, char** argv) {
//     updater::vehicle_world::reRunInNamespaces(argc, argv);
//     ::testing::InitGoogleTest(&argc, argv);
//     return RUN_ALL_TESTS();
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/broker/test_broker.h"
#include "sim/cloud_connector/cloud_connector.h"
#include "sim/deployd/deployd.h"
#include "sim/health_connector/health_connector.h"
#include "sim/health_connector/notify_sleep_server.h"
#include "sim/registry_token/test_registry.h"
#include "sim/update_backend/update_backend.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/podman_service.h"
#include "updater/backend/testing/update_list.h"
#include "updater/engine/main/testing/routinegate_process.h"
#include "updater/engine/vehicle_connector/testing/vehicle_publisher.h"

namespace updater::vehicle_world {

struct VehicleWorldOptions {
  bool podman = false;       // registry, token service and podman service
  bool routinegate = false;  // the real routinegate, switched on
  std::string baseline = R"({"a":"1"})";
};

// A module of an update list offered by the backend.
using OfferedModule = backend_testing::ListEntry;

// What one run of the diagnostic manager printed.
struct DiagOutcome {
  std::optional<int> exitCode;
  std::string output;
};

class VehicleWorld {
  // First: the broker's log lives in it.
  edge_testing::TempDir m_dir{"vworld"};

 public:
  explicit VehicleWorld(const VehicleWorldOptions& options = {});
  ~VehicleWorld();
  VehicleWorld(const VehicleWorld&) = delete;
  VehicleWorld& operator=(const VehicleWorld&) = delete;

  static constexpr const char* kUpdaterName = "vexa_vantor";
  static constexpr const char* kRegistryUser = "puller";
  static constexpr const char* kRegistryPassword = "pull-secret-6f1";

  // The HSM store (for PeersSuite and the updater's HSM_STORE_DIR).
  const edge_testing::TempDir& dir() const { return pki.dir(); }
  int brokerPort() const { return broker->port(); }
  std::string brokerLog() const { return m_dir.file("broker.log"); }

  // Publishes the VIN and the update server message with the backend's URL
  // (or the given URL, which should lead to the backend as well), then clamp
  // 15 on and the mobile network connected, so that checks and installations
  // may run. Call it once the updater waits for its configuration
  // (UpdaterProcess::waitForConfigurationWait).
  void configure(const std::string& vin = "WVW1", const std::string& backendUrl = "");
  void publish(const std::string& topic, const std::string& payload);

  // Sends a state change (1 KOFF, 2 KON) on the newest open stream of the updater.
  bool sendStateChange(int targetSignal);
  // The updater's answers to state changes, over all its streams, in order.
  std::vector<int> stateChangeAnswers() const;
  // Sends a heartbeat request for the updater on its newest open stream.
  bool sendHeartbeat(std::uint64_t id);
  // Whether the updater answered a heartbeat with its name and the id.
  bool heartbeatAnswered(std::uint64_t id) const;
  // Number of streams the updater opened to the health connector so far.
  std::size_t updaterStreams() const;

  // With podman: an image with one small layer pushed as apps/<name>:<version>.
  OfferedModule push(const std::string& name, const std::string& version);
  // The backend's next update lists hold these modules under the update id
  // (at first: no module).
  void offer(const std::vector<OfferedModule>& modules, const std::string& updateId);
  // How many requests the backend recorded for the path (e.g. "/vehicle/manifest").
  std::size_t backendRequestsTo(const std::string& path) const;
  // The modules (name -> version) of the deployment deployd was given last;
  // empty before the first.
  std::map<std::string, std::string> deployedModules() const;
  // Image tags podman holds, one a line.
  std::string podmanTags() const;

  // With routinegate: its ara::log file, and one run of sim_diag_manager
  // against it with the arguments (e.g. {"read", "0x0369"}).
  std::string routinegateLog() const { return m_routinegate->log(); }
  DiagOutcome diag(const std::vector<std::string>& arguments) const;

  backend_testing::BackendPki pki;
  std::optional<sim::TestBroker> broker = startBroker(m_dir.file("broker.log"));
  std::unique_ptr<sim::UpdateBackend> backend;
  std::unique_ptr<sim::Deployd> deployd;
  sim::HealthConnector health;
  sim::NotifySleepServer notifySleep;
  sim::CloudConnector cloud;
  std::unique_ptr<sim::TestRegistry> registry;             // with podman only
  std::unique_ptr<backend_testing::PodmanService> podman;  // with podman only

 private:
  static std::optional<sim::TestBroker> startBroker(const std::string& logFile);

  edge_testing::TempDir m_images{"vimages"};
  std::unique_ptr<vehicle_testing::VehiclePublisher> m_car;
  std::unique_ptr<RoutinegateProcess> m_routinegate;
};

}  // namespace updater::vehicle_world
