/*
 * Runs the container validator against a real podman service through its Docker-compatible client,
 * one case at a time over shared storage. Each case resets the storage, creates its containers,
 * stores deployd's module list through a reachable installer, builds the desired modules from the
 * images' current ids and runs one validation pass. The outcome is checked four ways: the expected
 * log line, the consistency report sent or not sent to the peers, the containers, images and
 * volume left in podman, and the absence of any warning. Storage issues the podman commands and
 * reads their state back, and withIds puts the real ids into the expected report bodies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"
#include "updater/backend/containerruntime/docker_runtime_client.h"
#include "updater/backend/testing/podman_service.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/states/container_validator/container_validator.h"
#include "updater/engine/states/reconcile/completion_tasks/testing/engine_thread.h"
#include "updater/engine/states/reconcile/completion_tasks/testing/report_peers.h"

namespace {

using updater::backend_testing::PodmanService;
using updater::completion_testing::EngineThread;
using updater::completion_testing::ReportPeers;
using updater::states::container_validator::ContainerValidator;
using updater::vehicle_connector::vehicle_state::VehicleState;

// Strips trailing newlines and spaces so that output such as an id followed by its line end
// compares as a bare value.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Empty lines are dropped and the rest sorted, so a listing compares equal whatever order podman
// prints it in; empty output gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(line);
  }
  std::sort(result.begin(), result.end());
  return result;
}

// The podman storage of the test: images "a", "b" and "spare" (each from its
// own small root), containers created but never started, and a volume.
class Storage {
 public:
  // Only a reference is kept, so the podman service must outlive the storage.
  explicit Storage(const PodmanService& podman) : m_podman(podman) {}

  // Empties the containers and volumes, imports the images that a prune
  // removed (an import gives a new id) and makes one unused volume.
  void reset() {
    // Every container goes, started or not, so a case sees only the containers it creates itself.
    m_podman.run("rm -af");
    m_podman.run("volume prune -f");
    for (const std::string name : {"a", "b", "spare"}) {
      // Only images that an earlier case pruned are imported again; images still present keep
      // their ids.
      if (id(name).empty()) importImage(name);
    }
    // No container uses this volume, so a prune removes it, and hasVolume then shows whether
    // pruning ran.
    m_podman.run("volume create spare");
  }
  void create(const std::string& container, const std::string& image) {
    // The container is created with a label but never started.
    const std::string out =
        m_podman.run("create --name " + container + " --label edge.test=validation " + ref(image) + " /none");
    // Creation errors come back on the output, so an "Error" there or a missing image throws.
    if (id(image).empty() || out.find("Error") != std::string::npos) throw std::runtime_error(out);
  }
  // The image's id without "sha256:", or "" when it is gone.
  std::string id(const std::string& image) const {
    // A missing image shows up as an error message on the output; matching "rror" catches it
    // whether its first letter is upper or lower case, and such output yields "".
    const std::string out = trimmed(m_podman.run("image inspect --format '{{.Id}}' " + ref(image)));
    return out.find("rror") == std::string::npos ? out : "";
  }
  std::vector<std::string> containers() const { return lines(m_podman.run("ps -a --format '{{.Names}}'")); }
  std::vector<std::string> images() const {
    std::vector<std::string> present;
    // Only the three test images are checked, in the order a, b, spare, which is the order the
    // cases list remaining images in.
    for (const std::string name : {"a", "b", "spare"}) {
      if (!id(name).empty()) present.push_back(name);
    }
    return present;
  }
  // Quiet mode prints one volume name per line, so any non-empty line means a volume remains.
  bool hasVolume() const { return !lines(m_podman.run("volume ls -q")).empty(); }

 private:
  // For example, ref("a") is "localhost/validation/a:1".
  static std::string ref(const std::string& image) { return "localhost/validation/" + image + ":1"; }
  void importImage(const std::string& name) {
    const std::string root = m_dir.file(name);
    // Each root holds a single file named after the image and containing that name, so the three
    // roots differ in content; the root is then packed into a tar beside it.
    const std::string command = "mkdir -p '" + root + "' && echo " + name + " > '" + root + "/" + name +
                                "' && tar -C '" + root + "' -cf '" + root + ".tar' .";
    // A failed shell step throws before podman is asked to import anything.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the root of " + name);
    m_podman.run("import '" + root + ".tar' " + ref(name));
    if (id(name).empty()) throw std::runtime_error("podman did not import " + name);
  }

  const PodmanService& m_podman;
  // The roots and their tars live in this temporary directory for the whole test.
  edge_testing::TempDir m_dir{"roots"};
};

// One module of the update's desired state, built from an image's current id.
struct Desired {
  std::string name;
  std::string version;
  std::string image;  // "a" or "b"
  // Lets the cases give the id both with and without the "sha256:" prefix.
  bool prefixed;      // the id given with "sha256:"
};

// One scenario: the three views of the modules (desired, deployd, podman), the settings, and what
// must remain and be logged afterwards.
struct Case {
  const char* name;
  std::vector<Desired> desired;
  std::vector<std::pair<std::string, std::string>> deployd;     // name, version
  std::vector<std::pair<std::string, std::string>> containers;  // name, image
  bool privacy = false;
  bool deleteUnusedImages = true;
  // When false, the validator's installer points at a socket path that does not exist, while
  // deployd's list is still stored through a reachable one.
  bool deploydReachable = true;
  // The consistency report's body with "@a"/"@b" for the images' ids; "" none.
  std::string report;
  std::vector<std::string> remainingContainers;
  std::vector<std::string> remainingImages;
  bool volumeRemains;
  // Must appear somewhere in the log captured during the pass.
  std::string logLine;
};

// Replaces every "@a" or "@b" with that image's id, searching again from the start after each
// replacement; with ids {a: "11", b: "22"}, "[@a,@b]" becomes "[11,22]".
std::string withIds(std::string text, const std::map<std::string, std::string>& ids) {
  for (const auto& [image, id] : ids) {
    for (auto at = text.find("@" + image); at != std::string::npos; at = text.find("@" + image)) {
      text.replace(at, image.size() + 1, id);
    }
  }
  return text;
}

TEST(ContainerValidation, PassesAgainstRealContainers) {
  ReportPeers peers;
  const PodmanService podman;
  EngineThread engine;
  Storage storage(podman);
  // The validator's runtime talks to podman through this client, running on the engine's pool.
  const auto docker = updater::containerruntime::docker::create_docker_client(podman.address(), engine.pool());
  ASSERT_TRUE(docker) << docker.error();

  // A container matches a desired module only by both name and image id, so in the third case
  // container "a" from image "b" is at once missing and alien.
  const Case cases[] = {
      {"a module and its container missing",
       {{"a", "1", "a", false}, {"b", "1", "b", true}},
       {{"a", "1"}},
       {{"a", "a"}},
       false, true, true,
       R"({"docker_check":{"missing":[{"name":"b","image_id":"@b"}],"alien":[]},)"
       R"("module_json_check":{"missing":[{"name":"b","version":"1"}],"alien":[]}})",
       {"a"}, {"a", "b", "spare"}, true,
       "Expected containers are not created yet. Not pruning and stopping unexpected containers"},
      {"an alien container is removed, then volumes and images are pruned",
       {{"a", "1", "a", false}},
       {{"a", "1"}, {"old", "2"}},
       {{"a", "a"}, {"x", "b"}},
       false, true, true,
       R"({"docker_check":{"missing":[],"alien":[{"name":"x","image_id":"@b"}]},)"
       R"("module_json_check":{"missing":[],"alien":[{"name":"old","version":"2"}]}})",
       {"a"}, {"a"}, false, "Force stopping container x"},
      {"a container named like a module from another image counts twice",
       {{"a", "1", "a", false}},
       {{"a", "1"}},
       {{"a", "b"}},
       false, true, true,
       R"({"docker_check":{"missing":[{"name":"a","image_id":"@a"}],"alien":[{"name":"a","image_id":"@b"}]},)"
       R"("module_json_check":{"missing":[],"alien":[]}})",
       {"a"}, {"a", "b", "spare"}, true,
       "Expected containers are not created yet. Not pruning and stopping unexpected containers"},
      {"all views agree: no report, but pruning",
       {{"a", "1", "a", true}},
       {{"a", "1"}},
       {{"a", "a"}},
       false, true, true, "", {"a"}, {"a"}, false,
       "All expected containers are created (though may not be running). Stopping unexpected containers and pruning"},
      {"pruning disabled",
       {{"a", "1", "a", false}},
       {{"a", "1"}},
       {{"a", "a"}, {"x", "b"}},
       false, false, true,
       R"({"docker_check":{"missing":[],"alien":[{"name":"x","image_id":"@b"}]},)"
       R"("module_json_check":{"missing":[],"alien":[]}})",
       {"a"}, {"a", "b", "spare"}, true, "Pruning of images and volumes disabled in configuration"},
      {"full privacy: removal and pruning, no report",
       {{"a", "1", "a", false}},
       {{"a", "1"}},
       {{"a", "a"}, {"x", "b"}},
       true, true, true, "", {"a"}, {"a"}, false, "Force stopping container x"},
      {"deployd unreachable: nothing touched",
       {{"a", "1", "a", false}},
       {{"a", "1"}},
       {{"a", "a"}, {"x", "b"}},
       false, true, false, "", {"a", "x"}, {"a", "b", "spare"}, true,
       "Failed to validate container: Validator could not get corvane state: Communication Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storage.reset();
    for (const auto& [name, image] : c.containers) storage.create(name, image);
    // Ids are read after creating the containers, because reset may have reimported an image under
    // a new id.
    const std::map<std::string, std::string> ids{{"a", storage.id("a")}, {"b", storage.id("b")}};

    updater::installer::ModuleDescriptors inDeployd;
    // Only name and version vary between cases; the other descriptor fields stay fixed.
    for (const auto& [name, version] : c.deployd) inDeployd.push_back({name, version, "img", "{}", 1, false});
    // The installer handed to the validator may be unreachable, so deployd's state is always
    // stored through a second, reachable one.
    const auto installer = peers.installer(engine.pool(), c.deploydReachable ? "" : "/nonexistent/deployd.sock");
    const auto reachable = peers.installer(engine.pool());
    ASSERT_TRUE(engine.await([&] { return reachable->set_state(inDeployd); }));

    updater::states::context::Update update;
    update.desired_state.update_id = "up-9";
    for (const auto& d : c.desired) {
      updater::states::Module module;
      module.name = d.name;
      module.version = d.version;
      // The prefixed and bare forms must lead to the same matching, as the "all views agree" case
      // shows.
      module.image_id = (d.prefixed ? "sha256:" : "") + ids.at(d.image);
      update.desired_state.modules.push_back(module);
    }
    // With c.privacy set (the full-privacy case), removal and pruning still run but no report is
    // sent.
    auto [vehicle, watcher] = updater::runtime::makeWatch(VehicleState{true, true, c.privacy});
    const ContainerValidator validator(installer, *docker, peers.consistencyClient(engine.pool()), watcher,
                                       c.deleteUnusedImages);
    // The peers persist across cases, so only consistency requests made after this count are
    // attributed to this case.
    const auto reportsBefore = peers.requestsEndingWith("/consistency/").size();
    updater::log::CaptureLog log;
    // Blocks until the whole pass has finished on the engine thread, so podman's state can be read
    // right after.
    engine.await([&] { return validator.execute_validate_running_container(update); });

    EXPECT_TRUE(log.contains(c.logLine));
    const auto reports = peers.requestsEndingWith("/consistency/");
    if (c.report.empty()) {
      EXPECT_EQ(reports.size(), reportsBefore);
    } else {
      ASSERT_EQ(reports.size(), reportsBefore + 1);
      // Only the latest consistency request is compared, after filling in the ids read for this
      // case.
      EXPECT_EQ(reports.back()["body"], withIds(c.report, ids));
    }
    EXPECT_EQ(storage.containers(), c.remainingContainers);
    EXPECT_EQ(storage.images(), c.remainingImages);
    EXPECT_EQ(storage.hasVolume(), c.volumeRemains);
    // Even the unreachable-deployd case must log its failure below warning level.
    EXPECT_TRUE(log.texts(updater::log::Level::Warn).empty());
  }
}

}  // namespace
