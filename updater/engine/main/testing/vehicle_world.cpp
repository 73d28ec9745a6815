/*
 * Builds the simulated vehicle and answers what its peers saw. The constructor requires the
 * namespace folders and writes the baseline files. It then starts deployd, the health, NotifySleep
 * and cloud servers and the vehicle's publisher, and optionally the registry, podman service and
 * routinegate. It throws on the first that fails. The broker is already started by its member
 * initializer. The remaining methods publish vehicle topics, drive the updater's health streams,
 * push and offer images, and read the requests the backend and deployd recorded.
 */
#include "updater/engine/main/testing/vehicle_world.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "testing/eventually.h"
#include "updater/backend/testing/test_images.h"
#include "updater/backend/testing/update_list.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"

namespace updater::vehicle_world {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace handlers = vehicle_connector::handlers;

constexpr const char* kEtc = "/data/stramo/etc";

// A setup failure becomes a std::runtime_error naming the step, so the fixture fails with the
// reason.
void require(bool condition, const std::string& what) {
  if (!condition) throw std::runtime_error("vehicle world: " + what);
}

}  // namespace

VehicleWorld::VehicleWorld(const VehicleWorldOptions& options) {
  // A missing folder points to a program that skipped reRunInNamespaces, and is reported before
  // anything is written.
  require(std::filesystem::exists("/run/stramo") && std::filesystem::exists("/data/stramo"),
          "run the program in its namespaces (reRunInNamespaces)");
  std::filesystem::create_directories(kEtc);
  std::ofstream(std::string(kEtc) + "/corvane_baseline_info.json") << options.baseline;
  // An empty JSON object, so the file lists no modules.
  std::ofstream(std::string(kEtc) + "/initial_modules_info.json") << "{}";

  // The broker was started by its default member initializer before this body ran; only its
  // success is checked here.
  require(broker.has_value(), "mosquitto did not start");
  backend = pki.server("backend");
  deployd = std::make_unique<sim::Deployd>("/run/stramo/deployd.sock");
  // The ports are the fixed ones the updater uses, so a failed start is reported as a taken port.
  require(health.start("127.0.0.1:8005"), "port 8005 is taken");
  require(notifySleep.start("/run/stramo/container_update.sock"), "NotifySleep socket");
  require(cloud.start("127.0.0.1:50050"), "port 50050 is taken");
  m_car = std::make_unique<vehicle_testing::VehiclePublisher>(broker->port());
  require(m_car->connected, "the vehicle's publisher did not connect");

  if (options.podman) {
    registry = std::make_unique<sim::TestRegistry>(sim::TestRegistryOptions{
        pki.file("registry.cert.pem"), pki.file("registry.key.pem"), pki.file("bundle_root.cert.pem")});
    registry->addUser(kRegistryUser, kRegistryPassword);
    podman = std::make_unique<backend_testing::PodmanService>("/run/podman/podman.sock");
  }
  if (options.routinegate) {
    // Must follow health.start: the constructor of RoutinegateProcess waits for its registration
    // with the health connector and switches it on through it.
    m_routinegate = std::make_unique<RoutinegateProcess>(UPD_ROUTINEGATE_PROGRAM, m_dir.path().string(), health);
  }
  // Until a test offers modules, checks find nothing to do.
  offer({}, "none");
}

VehicleWorld::~VehicleWorld() {
  // Routinegate is stopped first, while the health connector it reports to still runs. The
  // publisher goes before the members, the broker among them, are destroyed.
  m_routinegate.reset();
  m_car.reset();
  cloud.stop();
  notifySleep.stop();
  health.stop();
}

std::optional<sim::TestBroker> VehicleWorld::startBroker(const std::string& logFile) {
  sim::TestBrokerOptions options;
  options.logFile = logFile;
  return sim::TestBroker::start(options);
}

void VehicleWorld::configure(const std::string& vin, const std::string& backendUrl) {
  publish(std::string(handlers::kVinTopic), vehicle_testing::stringMessage(vin));
  // An empty URL means the simulated backend's own URL.
  publish(std::string(handlers::kUpdateServerTopic),
          vehicle_testing::urlMessage(backendUrl.empty() ? backend->url() : backendUrl));
  publish(std::string(handlers::kClamp15Topic), "\x08\x01\x10\x01"s);
  publish(std::string(handlers::kMobileNetworkTopic), "\x08\x03"s);
}

void VehicleWorld::publish(const std::string& topic, const std::string& payload) { m_car->publish(topic, payload); }

bool VehicleWorld::sendStateChange(int targetSignal) {
  return health.sendTo(kUpdaterName, sim::HealthConnector::stateChangeRequest(targetSignal));
}

std::vector<int> VehicleWorld::stateChangeAnswers() const {
  std::vector<int> signals;
  // Only streams registered under the updater's name are read, so routinegate's answers are left
  // out; results come in stream order, then in receive order.
  for (std::size_t stream = 0; stream < health.streamCount(); ++stream) {
    if (health.registration(stream) != kUpdaterName) continue;
    for (const auto& received : health.received(stream)) {
      // Entries without a message are skipped.
      if (received.message && received.message->has_state_change_resp()) {
        signals.push_back(static_cast<int>(received.message->state_change_resp().current_signal()));
      }
    }
  }
  return signals;
}

bool VehicleWorld::sendHeartbeat(std::uint64_t id) {
  return health.sendTo(kUpdaterName, sim::HealthConnector::heartbeatRequest(kUpdaterName, id));
}

bool VehicleWorld::heartbeatAnswered(std::uint64_t id) const {
  // Every stream is searched; the answer's own client name and request id decide the match.
  for (std::size_t stream = 0; stream < health.streamCount(); ++stream) {
    for (const auto& received : health.received(stream)) {
      if (received.message && received.message->has_check_heartbeat_resp() &&
          received.message->check_heartbeat_resp().client_name() == kUpdaterName &&
          received.message->check_heartbeat_resp().unique_request_id() == id) {
        return true;
      }
    }
  }
  return false;
}

std::size_t VehicleWorld::updaterStreams() const {
  std::size_t count = 0;
  for (std::size_t stream = 0; stream < health.streamCount(); ++stream) {
    if (health.registration(stream) == kUpdaterName) ++count;
  }
  return count;
}

OfferedModule VehicleWorld::push(const std::string& name, const std::string& version) {
  require(registry != nullptr, "push needs the world with podman");
  // The layer holds one file <name>/<version> with the text "<name> <version>", so different
  // versions give different layers.
  const auto layer = backend_testing::makeLayer(m_images, name + "_" + version,
                                                {{name + "/" + version, name + " " + version + "\n"}});
  const std::string archive = backend_testing::makeDockerArchive(m_images, name + "_" + version, {layer});
  // digest and imageId are filled in below, from the push.
  OfferedModule module{name, version, "apps/" + name, "", ""};
  module.digest = registry->push(archive, module.repository + ":" + version);
  // The pushed digest names the manifest blob; the image id is the digest of its config.
  const auto manifest = nlohmann::json::parse(edge_testing::readFile(registry->blobFile(module.digest)));
  module.imageId = manifest["config"]["digest"];
  return module;
}

void VehicleWorld::offer(const std::vector<OfferedModule>& modules, const std::string& updateId) {
  // An empty list needs no registry, so the default world can offer nothing; any module needs the
  // registry's host and credentials in the list.
  require(modules.empty() || registry != nullptr, "offering modules needs the world with podman");
  const std::string list =
      modules.empty() ? backend_testing::updateList("", "", "", {})
                      : backend_testing::updateList(registry->host(), kRegistryUser, kRegistryPassword, modules);
  // The manifest path is scripted to answer 200 with the list as a JSON body, tagged with
  // updateId.
  backend->setScript({{"manifest",
                       {{"status", 200}, {"content_type", "application/json"}, {"body", list},
                        {"update_id", updateId}}}});
}

std::size_t VehicleWorld::backendRequestsTo(const std::string& path) const {
  std::size_t count = 0;
  for (const auto& request : backend->requests()) {
    // A record line read while it is being written is no object yet.
    count += request.is_object() && request["path"] == path ? 1 : 0;
  }
  return count;
}

std::map<std::string, std::string> VehicleWorld::deployedModules() const {
  std::map<std::string, std::string> modules;
  const auto requests = deployd->requests();
  // Walks from the newest request back and stops at the first PUT, so only the last deployment
  // counts. A body that is not JSON ends the search with an empty map instead of falling back to
  // an older PUT.
  for (auto r = requests.rbegin(); r != requests.rend(); ++r) {
    if ((*r)["method"] != "PUT") continue;
    const auto document = nlohmann::json::parse((*r)["body"].get<std::string>(), nullptr, false);
    if (document.is_discarded()) break;
    for (const auto& [name, module] : document["deploymentConfig"]["modules"].items()) {
      // A module without a version field maps to an empty string.
      modules[name] = module.value("version", "");
    }
    break;
  }
  return modules;
}

std::string VehicleWorld::podmanTags() const {
  // Without podman nothing runs and the result is empty.
  return podman ? podman->run("images --format '{{.Repository}}:{{.Tag}}'") : std::string();
}

DiagOutcome VehicleWorld::diag(const std::vector<std::string>& arguments) const {
  const std::string output = m_dir.file("diag.txt");
  // Needs the world built with routinegate: the diag manager is pointed at routinegate's ara::com
  // socket.
  edge_testing::ChildProcess process(UPD_DIAG_MANAGER_PROGRAM, arguments, {{"ARA_COM_SOCKET", m_routinegate->comSocket()}},
                                     output);
  DiagOutcome outcome;
  // Blocks for up to 20 s; exitCode stays empty when the run has not ended by then, and the output
  // holds what it printed so far.
  outcome.exitCode = process.waitForExit(20s);
  outcome.output = edge_testing::readFile(output);
  return outcome;
}

}  // namespace updater::vehicle_world
