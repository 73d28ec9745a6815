// A reconciliation of new modules (1, then 5; one distinct random layer of
// 3 MB each) from docker-registry (TLS, token) through podman to deployd,
// with NotifySleep answered at once, timed from entering Reconcile until it
// has written the deployment. Beside it, alternating, the same steps by hand:
// `skopeo copy` of each image to a docker archive, `curl` of each archive to
// podman's load, and one `curl` PUT of the engine's own deployment document
// to deployd. Podman's images are removed before every run. Prints the
// medians of three runs each and the ratio (target: at most 1.10).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bench/layer_download/measure.h"
#include "bench/updater_reconcile/by_hand.h"
#include "sim/deployd/deployd.h"
#include "sim/health_connector/notify_sleep_server.h"
#include "testing/child_process.h"
#include "updater/backend/installer/corvane.h"
#include "updater/backend/installer/local_corvane_connector.h"
#include "updater/backend/testing/image_world.h"
#include "updater/engine/runtime/testing/runtime_thread.h"
#include "updater/engine/states/reconcile/download/download.h"
#include "updater/engine/states/reconcile/install/install.h"
#include "updater/engine/states/reconcile/reconcile.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using updater::backend_testing::ImageWorld;
using updater::states::ChangeSet;
using updater::states::ChangeType;
using updater::states::Module;
using updater::states::context::UpdateContext;
using updater::states::reconcile::update_result::UpdateResult;
using updater::vehicle_connector::vehicle_state::VehicleState;

// The tasks after a reconciliation are outside the measured span.
class NoCompletionTasks final : public updater::states::reconcile::completion_tasks::CompletionTaskControl {
 public:
  void stop() override {}
  asio::awaitable<void> try_send_progress(const std::string&, const UpdateResult&) override { co_return; }
  void start(const UpdateContext&) override {}
};

// Returned by the wait callback handed to Reconcile, whatever duration it is asked for, so any
// delay the reconciliation requests ends at once and adds nothing to the timings.
asio::awaitable<void> noWait() { co_return; }

// A failing command ends the whole benchmark with status 1 instead of recording a time, so every
// hand-made median covers only complete runs.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  ImageWorld world;
  sim::Deployd deployd;
  const edge_testing::TempDir dir("rcbench");
  sim::NotifySleepServer healthConnector;
  // The Install step's NotifySleep endpoint points at this socket, so if the server cannot start
  // the program exits with 1 before anything is timed.
  if (!healthConnector.start(dir.file("hc.sock"))) return 1;
  std::ofstream(dir.file("hosts")) << "127.0.0.1 localhost\n";
  const std::string host = world.registry->host();
  // A certificate directory holding only the registry's root as ca.crt, handed to the hand-made
  // copy so that it can pull over the registry's TLS.
  const std::string certs = dir.file("certs");
  fs::create_directories(certs);
  fs::copy_file(world.pki.file("bundle_root.cert.pem"), certs + "/ca.crt");

  std::vector<Module> modules;
  // Five modules are always built, even though the first pass installs only m0.
  for (unsigned i = 0; i < 5; ++i) {
    const std::string name = "m" + std::to_string(i);
    const auto layer =
        updater::backend_testing::makeLayer(world.images, name, {{name + ".bin", bench::by_hand::randomBytes(3u << 20, i)}});
    const auto pushed = world.push({layer}, "bench/" + name, "1");
    Module m;
    m.name = name;
    m.version = "1";
    m.image_id = pushed.configDigest();
    // The download is pinned to the pushed manifest digest, not the tag, and the by-hand copy at
    // the bottom pulls the same repository@digest.
    m.download_ref.image_ref = {host, pushed.repository, pushed.digest};
    m.download_ref.credentials = {host, ImageWorld::kUser, ImageWorld::kPassword};
    m.import_image_ref = pushed.image;
    modules.push_back(m);
  }

  updater::runtime::testing::RuntimeThread engine;
  auto& pool = engine.runtime.blockingPool();
  auto [stateSender, stateReceiver] = updater::runtime::makeWatch(VehicleState{true, true, false});
  const auto installer = std::make_shared<updater::installer::corvane::Corvane>(
      std::make_shared<updater::installer::corvane::LocalCorvaneConnector>(deployd.socketPath(), pool));
  const updater::states::reconcile::install::notify_sleep::NotifySleepEndpoint endpoint{dir.file("hc.sock"),
                                                                                          std::chrono::seconds(30)};
  auto services = world.services();
  services.blocking_pool = &pool;
  updater::states::reconcile::Reconcile reconcile(
      std::make_shared<updater::states::reconcile::download::Download>(services, dir.file("dl")),
      std::make_shared<updater::states::reconcile::install::Install>(installer, dir.file("hosts"),
                                                                    std::vector<std::string>{}, endpoint, pool),
      std::make_shared<NoCompletionTasks>(), stateReceiver,
      [](std::chrono::steady_clock::duration) { return noWait(); });

  const std::string podmanSocket = world.podman.socketPath();
  // Removing all podman images and the download directory before every run means neither side
  // finds a layer already present; the archives directory is recreated empty for the next copies.
  const auto clean = [&] {
    world.podman.run("rmi -af");
    fs::remove_all(dir.file("dl"));
    fs::remove_all(dir.file("archives"));
    fs::create_directories(dir.file("archives"));
  };
  const auto ours = [&](std::size_t count) {
    updater::states::context::Update update;
    // A count of 1 takes only m0, and 5 takes m0 to m4.
    update.desired_state.modules.assign(modules.begin(), modules.begin() + static_cast<long>(count));
    update.desired_state.update_id = "bench";
    // Every module goes in as an Add change, so each run installs all of them from scratch.
    for (const auto& m : update.desired_state.modules) update.change_set.changes.insert(ChangeType::Add{m});
    const UpdateContext context{update, 0, 0};
    bool installed = false;
    // The span covers the whole await on the engine thread, from calling execute until the
    // Execution is returned.
    const double t = bench::seconds([&] {
      const auto next = engine.await([&]() -> asio::awaitable<updater::states::state_orchestrator::schedule::Execution> {
        auto execution = reconcile.execute(context);
        co_return co_await std::move(execution);
      });
      // Success means the returned context still holds the update and that update has completed_at
      // set; anything else aborts the benchmark.
      installed = next.context.update && next.context.update->completed_at;
    });
    if (!installed) {
      std::fprintf(stderr, "the reconciliation failed\n");
      std::exit(1);
    }
    return t;
  };
  // The same deployment document the engine wrote, for the hand-made PUT.
  const auto documentFor = [&](std::size_t count) {
    // Runs one untimed reconciliation and takes deployd's newest recorded request as the engine's
    // PUT. Its body is saved so that the hand-made PUT sends the same document.
    clean();
    ours(count);
    const auto requests = deployd.requests();
    const std::string path = dir.file("deployment" + std::to_string(count) + ".json");
    std::ofstream(path, std::ios::binary) << requests.back()["body"].get<std::string>();
    return path;
  };
  const auto byHand = [&](std::size_t count, const std::string& document) {
    return bench::seconds([&] {
      for (std::size_t i = 0; i < count; ++i) {
        const auto& ref = modules[i].download_ref.image_ref;
        const std::string archive = dir.file("archives/" + modules[i].name + ".tar");
        // Credentials go as user:password, and the image is addressed by digest with the engine's
        // import reference as the destination name.
        run(bench::by_hand::copyToArchive(dir.path().string(), std::string(ImageWorld::kUser) + ":" + ImageWorld::kPassword,
                                   certs, host + "/" + ref.repository + "@" + ref.repo_digest, archive,
                                   modules[i].import_image_ref));
        run(bench::by_hand::loadIntoPodman(podmanSocket, archive));
      }
      // One PUT follows all the loads, matching the single deployment the engine writes per
      // reconciliation.
      run(bench::by_hand::putDeployment(deployd.socketPath(), document));
    });
  };

  for (const std::size_t count : {std::size_t{1}, std::size_t{5}}) {
    const std::string document = documentFor(count);
    std::vector<double> oursTimes;
    std::vector<double> handTimes;
    for (int runIndex = 0; runIndex < 6; ++runIndex) {
      clean();
      // For runIndex 0 to 5 the test is true at 0, 3 and 4, giving the order ours, hand, hand,
      // ours, ours, hand: three runs each, and neither side always runs first.
      if ((runIndex % 2 == 0) == (runIndex / 2 % 2 == 0)) {
        oursTimes.push_back(ours(count));
      } else {
        handTimes.push_back(byHand(count, document));
      }
    }
    // With three samples the median is the middle value, so one outlier on either side does not
    // move it.
    const double o = bench::median(oursTimes);
    const double h = bench::median(handTimes);
    std::printf("%zu new module(s) of 3 MB, 3 runs each, alternating\n", count);
    std::printf("  reconciliation:            median %.3f s\n", o);
    std::printf("  skopeo + curl load + PUT:  median %.3f s\n", h);
    // A ratio above 1 means the reconciliation was slower than the hand-made steps.
    std::printf("  ratio ours/by hand: %.2f (target <= 1.10)\n", o / h);
  }
  // The last clean leaves podman without images after the benchmark.
  clean();
  return 0;
}
