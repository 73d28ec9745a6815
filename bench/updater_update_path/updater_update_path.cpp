// The whole update path of one new module version, from the diagnostic
// manager's start of routine 0x0334 (through the real routinegate) until
// deployd holds the deployment naming it: the updater's check against the
// simulated backend, the image from the registry (TLS, token) into podman,
// NotifySleep answered at once, the deployment written. Beside it in the
// same run, alternating, the same steps by hand with the peers' own tools:
// `curl` of the update list from the backend with the vehicle's client
// certificate, `skopeo copy` of the image from the registry to an archive,
// `curl` of the archive to podman's images/load, and `curl` of the
// deployment document (the one the updater wrote last) to deployd. Every run
// takes a fresh image with one random layer (3 MB or as given), so neither
// side finds its layer in podman. Between runs the updater finishes its
// completion report. Prints the medians of the runs and the ratio (target: at
// most 1.10). Runs in namespaces of its own, like the whole-process tests.
//
//   bench_updater_update_path [runs of each] [layer MB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/com/remote/client.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "bench/layer_download/measure.h"
#include "bench/updater_reconcile/by_hand.h"
#include "bench/updater_idle/vehicle_bench.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/backend/testing/test_images.h"
#include "updater/engine/main/testing/namespaces.h"
#include "updater/engine/main/testing/routinegate_process.h"
#include "updater/engine/main/testing/updater_process.h"
#include "updater/engine/main/testing/vehicle_world.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using updater::vehicle_world::OfferedModule;
using updater::vehicle_world::VehicleWorld;
using updater::vehicle_world::VehicleWorldOptions;

constexpr const char* kPodmanSocket = "/run/podman/podman.sock";

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) bench::fail("failed: " + command);
}

// Images of one random layer each, pushed to the world's registry.
class Images {
 public:
  Images(VehicleWorld& world, std::size_t layerBytes) : m_world(world), m_layerBytes(layerBytes) {}

  OfferedModule push(const std::string& name, int version) {
    const std::string tag = std::to_string(version);
    const std::string file = name + "_" + tag;
    const auto layer = updater::backend_testing::makeLayer(
        m_dir, file, {{name + ".bin", bench::by_hand::randomBytes(m_layerBytes, static_cast<unsigned>(++m_seed))}});
    const std::string archive = updater::backend_testing::makeDockerArchive(m_dir, file, {layer});
    OfferedModule module{name, tag, "bench/" + name, "", ""};
    module.digest = m_world.registry->push(archive, module.repository + ":" + tag);
    const auto manifest = nlohmann::json::parse(edge_testing::readFile(m_world.registry->blobFile(module.digest)));
    module.imageId = manifest["config"]["digest"];
    fs::remove(layer.tar);
    fs::remove(archive);
    return module;
  }

 private:
  VehicleWorld& m_world;
  std::size_t m_layerBytes;
  edge_testing::TempDir m_dir{"benchimg"};
  int m_seed = 0;
};

// The body of deployd's newest PUT naming the image, or "". (A record line
// read while it is being written is no object yet.)
std::string deploymentNaming(const VehicleWorld& world, const std::string& image) {
  const auto requests = world.deployd->requests();
  for (auto request = requests.rbegin(); request != requests.rend(); ++request) {
    if (!request->is_object() || (*request)["method"] != "PUT") continue;
    const std::string body = (*request)["body"];
    if (body.find(image) != std::string::npos) return body;
  }
  return {};
}

std::size_t backendRequestsTo(const VehicleWorld& world, const std::string& path) {
  std::size_t count = 0;
  for (const auto& request : world.backend->requests()) count += request.is_object() && request["path"] == path ? 1 : 0;
  return count;
}

}  // namespace

int benchmark(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::size_t layerMb = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 3;

  VehicleWorld world(VehicleWorldOptions{.podman = true, .routinegate = false});
  const edge_testing::TempDir routinegateFiles("benchrg");
  const updater::vehicle_world::RoutinegateProcess routinegate(ROUTINEGATE_BINARY, routinegateFiles.path().string(),
                                                               world.health);
  Images images(world, layerMb << 20);
  const edge_testing::TempDir dir("benchpath");
  const std::string certs = dir.file("certs");
  fs::create_directories(certs);
  fs::copy_file(world.pki.file("bundle_root.cert.pem"), certs + "/ca.crt");

  int version = 0;
  const OfferedModule first = images.push("alpha", ++version);
  world.offer({first}, "u-" + first.version);
  const auto updater = bench::bootUpdater(world);
  ara::com::remote::Client client(routinegate.comSocket());
  ara::com::testing::DiagnosticManager manager(client);

  // Waits until the update is reported complete and the engine is back in
  // Ready (entered that often).
  const auto settled = [&](const std::string& updateVersion, std::size_t readyCount) {
    const std::string completed = "/vehicle/report/update/u-" + updateVersion + "/completed";
    if (!edge_testing::eventually([&] { return backendRequestsTo(world, completed) > 0; }, 60s) ||
        !updater->waitForLogCount("Going into State: Ready", readyCount, 60s)) {
      std::string requests = "the backend's requests:\n";
      for (const auto& request : world.backend->requests()) requests += request.dump() + "\n";
      bench::fail("the update to " + updateVersion + " did not complete", requests + updater->log());
    }
  };
  // The boot's check installed the first version.
  settled("1", 2);
  std::string document;  // the updater's last deployment

  const auto ours = [&] {
    const OfferedModule module = images.push("alpha", ++version);
    world.offer({module}, "u-" + module.version);
    const std::string image = world.registry->host() + "/" + module.repository + ":" + module.version;
    const std::size_t ready = updater->countLog("Going into State: Ready");
    const double seconds = bench::seconds([&] {
      auto started = manager.Start(0x0334, 0x05);
      if (started.wait_for(10s) != std::future_status::ready) bench::fail("no answer to the routine start");
      started.get();
      const auto limit = std::chrono::steady_clock::now() + 60s;
      while ((document = deploymentNaming(world, image)).empty()) {
        if (std::chrono::steady_clock::now() > limit) bench::fail("no deployment of " + image, updater->log());
        std::this_thread::sleep_for(2ms);
      }
    });
    settled(module.version, ready + 1);
    return seconds;
  };
  const auto byHand = [&] {
    const OfferedModule module = images.push("hand", ++version);
    const std::string documentFile = dir.file("deployment.json");
    std::ofstream(documentFile, std::ios::binary | std::ios::trunc) << document;
    const std::string archive = dir.file("image.tar");
    fs::remove(archive);
    const std::string host = world.registry->host();
    return bench::seconds([&] {
      run("curl -sSf -o '" + dir.file("list.json") + "' --cert '" + world.pki.file("MOS.cert.pem") + "' --key '" +
          world.pki.file("MOS.key.pem") + "' --cacert '" + world.pki.file("backend_root.cert.pem") + "' '" +
          world.backend->url() + "/vehicle/manifest?baseline=h'");
      run(bench::by_hand::copyToArchive(
          dir.path().string(), std::string(VehicleWorld::kRegistryUser) + ":" + VehicleWorld::kRegistryPassword, certs,
          host + "/" + module.repository + "@" + module.digest, archive,
          host + "/" + module.repository + ":" + module.version));
      run(bench::by_hand::loadIntoPodman(kPodmanSocket, archive));
      run(bench::by_hand::putDeployment(world.deployd->socketPath(), documentFile));
    });
  };

  // The hand-made PUT needs a document of the updater's; one run of each warms up.
  ours();
  byHand();
  std::vector<double> oursTimes, handTimes;
  for (int i = 0; i < 2 * runs; ++i) {
    // ours, hand, hand, ours, ours, hand, ...: neither always follows the other.
    if ((i % 2 == 0) == (i / 2 % 2 == 0)) {
      oursTimes.push_back(ours());
    } else {
      handTimes.push_back(byHand());
    }
  }
  const double o = bench::median(oursTimes);
  const double h = bench::median(handTimes);
  std::printf("one new module version of %zu MB, %d runs each, alternating, medians\n", layerMb, runs);
  std::printf("  routine start -> deployment in deployd:       %.3f s\n", o);
  std::printf("  curl list + skopeo + curl load + curl PUT:   %.3f s\n", h);
  std::printf("ratio updater/by hand: %.2f (target <= 1.10)\n", o / h);
  return 0;
}

int main(int argc, char** argv) {
  updater::vehicle_world::reRunInNamespaces(argc, argv);
  return bench::runReporting([&] { return benchmark(argc, argv); });
}
