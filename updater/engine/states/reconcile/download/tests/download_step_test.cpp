/*
 * Tests the Download step at three levels: items that fail before any request, with no registry
 * client or engine; how an item and its module directory are derived from a module; and real
 * downloads against a registry and podman. The registry test puts all its scenarios in one test,
 * so each scenario also sees what the earlier ones left in the download directory. Each step is
 * run to completion on a private io_context.
 */
#include "updater/engine/states/reconcile/download/download.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "testing/temp_dir.h"
#include "updater/backend/downloader/oci/oci_download.h"
#include "updater/backend/testing/image_world.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using updater::states::ChangeSet;
using updater::states::ChangeType;
using updater::states::Module;
using updater::states::reconcile::download::Download;
using updater::states::reconcile::download::DownloadStep;

// io.run returns only once the spawned coroutine has ended, so outcome is always set when it is
// read.
DownloadStep::Outcome execute(Download& step, const ChangeSet& changes) {
  asio::io_context io;
  std::optional<DownloadStep::Outcome> outcome;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { outcome = co_await step.execute_download_state(changes); },
                 asio::detached);
  io.run();
  return std::move(*outcome);
}

Module module(const std::string& name, const std::string& version, const std::string& registry = "127.0.0.1:1",
              const std::string& repository = "test/img", const std::string& digest = "sha256:" + std::string(64, 'a'),
              const std::string& user = "u", const std::string& password = "p") {
  Module m;
  m.name = name;
  m.version = version;
  m.download_ref.image_ref = {registry, repository, digest};
  m.download_ref.credentials = {registry, user, password};
  m.import_image_ref = registry + "/" + repository + ":" + version;
  return m;
}

const updater::states::reconcile::download::DownloadResult* resultOf(
    const updater::states::reconcile::update_result::UpdateResult& result, const std::string& name) {
  for (const auto& entry : result.download_result) {
    if (entry.module == name) return &entry;
  }
  return nullptr;
}

// Items that fail before any request: no registry or engine is needed.
class DownloadStepAlone : public ::testing::Test {
 protected:
  asio::thread_pool pool_{1};
  edge_testing::TempDir dir_{"dlstep"};
  Download step(const std::string& downloadDir) {
    // A null HTTP client and engine: usable only for change sets whose items fail or are empty
    // before any request.
    return Download({updater::http_client::HttpClient(nullptr), nullptr, &pool_}, downloadDir);
  }
};

TEST_F(DownloadStepAlone, RemovalsOnlyDownloadNothing) {
  const updater::log::CaptureLog log;
  auto downloadStep = step(dir_.file("dl"));
  // A removal alone: success with no results, and the download directory is not even made.
  const auto outcome = execute(downloadStep, ChangeSet{{ChangeType::Remove{"web", "1"}}});
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->download_result.empty());
  EXPECT_TRUE(outcome->overall_error.empty());
  EXPECT_TRUE(log.contains("Downloading oci modules with custom downloader"));
  EXPECT_TRUE(log.contains("Nothing to do"));
  EXPECT_FALSE(fs::exists(dir_.file("dl")));
}

TEST_F(DownloadStepAlone, AModuleNameThatIsNoSinglePathComponentFailsAloneAndTouchesNothing) {
  const updater::log::CaptureLog log;
  const std::string downloadDir = dir_.file("a/dl");
  auto downloadStep = step(downloadDir);
  // Both modules fail alone: the name "../x" and the version "a/b" are each more than one path
  // component.
  const auto outcome = execute(downloadStep, ChangeSet{{ChangeType::Add{module("../x", "1")},
                                                       ChangeType::Update{"0", module("web", "a/b")}}});
  ASSERT_FALSE(outcome);
  ASSERT_EQ(outcome.error().download_result.size(), 2u);
  for (const char* name : {"../x", "web"}) {
    const auto* entry = resultOf(outcome.error(), name);
    ASSERT_NE(entry, nullptr) << name;
    ASSERT_FALSE(entry->result);
    EXPECT_TRUE(entry->result.error().text.starts_with("Write error: ")) << entry->result.error().text;
  }
  EXPECT_FALSE(fs::exists(dir_.file("a/dl/x_1")));
  EXPECT_FALSE(fs::exists(dir_.file("a/x_1")));
  EXPECT_FALSE(fs::exists(dir_.file("a/dl/oci/web_a")));
  // The oci directory is made, but nothing is written inside it or beside it for the refused
  // modules.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.file("a/dl/oci")), fs::directory_iterator()), 0);
  EXPECT_TRUE(log.contains("Downloads failed UpdateResult"));
}

TEST_F(DownloadStepAlone, AnOciDirectoryThatCannotBeMadeFailsTheWholeStep) {
  // A file stands where the download directory should be, so the oci directory under it cannot be
  // made.
  std::ofstream(dir_.file("file")) << "x";
  auto downloadStep = step(dir_.file("file"));
  const auto outcome = execute(downloadStep, ChangeSet{{ChangeType::Add{module("web", "1")}}});
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().overall_error.starts_with("Download failed: Write error: "))
      << outcome.error().overall_error;
  // The whole step fails before any module, so there are no per-module results.
  EXPECT_TRUE(outcome.error().download_result.empty());
}

TEST(DownloadStepPaths, ModuleDirectoryUnderTheDownloadDirectory) {
  const auto item = Download::item_of(module("web", "1.2"));
  // Each module gets the directory <name>_<version> under the oci directory: web at 1.2 gives
  // /data/dl/oci/web_1.2.
  EXPECT_EQ(downloader::oci::format_module_dir(downloader::oci::oci_directory("/data/dl"), item),
            fs::path("/data/dl/oci/web_1.2"));
  EXPECT_EQ(item.image, "127.0.0.1:1/test/img:1.2");
  EXPECT_EQ(item.repo_digest, "sha256:" + std::string(64, 'a'));
  EXPECT_EQ(item.credentials.user, "u");
}

// One case for every scenario, so that the registry and podman start once.
TEST(DownloadStepWithRegistry, OutcomesPerModuleAndWhatTheDownloadDirectoryKeeps) {
  updater::backend_testing::ImageWorld world;
  const edge_testing::TempDir dir("dlreg");
  const std::string downloadDir = dir.file("dl");
  const fs::path oci = downloader::oci::oci_directory(downloadDir);
  Download step(world.services(), downloadDir);
  const auto layer = [&](const std::string& name) {
    return updater::backend_testing::makeLayer(world.images, name, {{name, name + " bytes\n"}});
  };
  const auto moduleOf = [&](const std::string& name, const std::string& version,
                            const updater::backend_testing::PushedImage& pushed) {
    Module m = module(name, version, world.registry->host(), pushed.repository, pushed.digest,
                      updater::backend_testing::ImageWorld::kUser, updater::backend_testing::ImageWorld::kPassword);
    m.import_image_ref = pushed.image;
    return m;
  };

  {
    SCOPED_TRACE("a succeeds, b fails its digest; a stale directory goes");
    const updater::log::CaptureLog log;
    const auto a = world.push({layer("a1")}, "test/a", "1");
    const auto b = world.push({layer("b1")}, "test/b", "1");
    // Byte 30 of b's first layer blob is overwritten in the registry's store, so the layer no
    // longer matches its digest.
    std::fstream blob(world.registry->blobFile(b.layerDigest(0)), std::ios::in | std::ios::out | std::ios::binary);
    blob.seekp(30);
    blob.put('\x55');
    blob.close();
    // A directory of no module in this change set, which the step is expected to remove.
    fs::create_directories(oci / "old_0.9" / "build");
    const auto outcome =
        execute(step, ChangeSet{{ChangeType::Add{moduleOf("a", "1", a)}, ChangeType::Unchanged{moduleOf("b", "1", b)}}});
    ASSERT_FALSE(outcome);
    const auto* ra = resultOf(outcome.error(), "a");
    const auto* rb = resultOf(outcome.error(), "b");
    ASSERT_TRUE(ra && rb);
    EXPECT_TRUE(ra->result) << ra->result.error().text;
    ASSERT_FALSE(rb->result);
    EXPECT_TRUE(rb->result.error().text.starts_with("Hash error: ")) << rb->result.error().text;
    EXPECT_EQ(rb->image.digest, b.digest);
    // The imported module's directory is removed; the failed one's is kept.
    EXPECT_FALSE(fs::exists(oci / "a_1"));
    EXPECT_TRUE(fs::exists(oci / "b_1"));
    EXPECT_FALSE(fs::exists(oci / "old_0.9"));
    EXPECT_NE(world.podmanTags().find(a.image), std::string::npos);
    EXPECT_TRUE(log.contains("Finished module download"));
  }

  {
    SCOPED_TRACE("the engine refuses the archive: Docker error, directory removed");
    // A layer of 2048 bytes that is no valid archive: the registry serves it, but the engine
    // refuses to load it.
    const auto garbage = updater::backend_testing::makeRawLayer(world.images, "junk", std::string(2048, 'j'));
    const auto c = world.push({garbage}, "test/c", "2");
    const auto outcome = execute(step, ChangeSet{{ChangeType::Update{"1", moduleOf("c", "2", c)}}});
    ASSERT_FALSE(outcome);
    ASSERT_EQ(outcome.error().download_result.size(), 1u);
    const auto& entry = outcome.error().download_result.front();
    ASSERT_FALSE(entry.result);
    EXPECT_TRUE(entry.result.error().text.starts_with("Docker error: ")) << entry.result.error().text;
    EXPECT_FALSE(fs::exists(oci / "c_2"));
    // b was not in this run: its kept directory belongs to no module now.
    EXPECT_FALSE(fs::exists(oci / "b_1"));
  }

  {
    SCOPED_TRACE("a name or version that is no single path component is refused alone, before podman");
    const auto d = world.push({layer("d1")}, "test/d", "1");
    const std::pair<std::string, std::string> refused[] = {
        {".", "1"}, {"..", "1"}, {"a/b", "1"}, {"../x", "1"}, {"", "1"}, {std::string("a\0b", 3), "1"},
        {"web", "."}, {"web", ".."}, {"web", "1/2"}, {"web", ""}, {"web", std::string("1\0", 2)}};
    ChangeSet changes;
    for (std::size_t i = 0; i < std::size(refused); ++i) {
      Module m = moduleOf(refused[i].first, refused[i].second, d);
      // Each refused module gets its own import reference, so the tags can show that none of them
      // reached podman.
      m.import_image_ref = world.registry->host() + "/test/refused:" + std::to_string(i);
      changes.changes.insert(ChangeType::Add{m});
    }
    // A valid name with a dot, imported beside the refused ones, shows that one refusal does not
    // stop the others.
    changes.changes.insert(ChangeType::Add{moduleOf("my.module", "1.0", d)});
    const auto outcome = execute(step, changes);
    ASSERT_FALSE(outcome);
    // In the set's order: every refused pair once, failed, and my.module imported.
    std::set<std::pair<std::string, std::string>> failed;  // (name, version)
    for (const auto& entry : outcome.error().download_result) {
      if (entry.module == "my.module") {
        EXPECT_TRUE(entry.result) << entry.result.error().text;
        continue;
      }
      ASSERT_FALSE(entry.result) << entry.module;
      EXPECT_TRUE(entry.result.error().text.starts_with("Write error: module ")) << entry.result.error().text;
      EXPECT_TRUE(entry.result.error().text.ends_with(" is not a single path component"));
      failed.emplace(entry.module, entry.version);
    }
    using Pairs = std::set<std::pair<std::string, std::string>>;
    EXPECT_EQ(failed, Pairs(std::begin(refused), std::end(refused)));
    // One result for each refused pair and one for my.module: no module is dropped or counted
    // twice.
    EXPECT_EQ(outcome.error().download_result.size(), std::size(refused) + 1);
    const std::string tags = world.podmanTags();
    EXPECT_NE(tags.find(d.image), std::string::npos) << tags;
    EXPECT_EQ(tags.find("test/refused"), std::string::npos) << tags;
    // Nothing was made for them, inside the oci directory or beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(oci), fs::directory_iterator()), 0);
    // The download directory holds only the oci directory; nothing was made beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloadDir), fs::directory_iterator()), 1);
  }
}

}  // namespace
