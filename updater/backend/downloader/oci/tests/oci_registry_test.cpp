// The image downloader against a real registry (docker-registry with its
// token service) and a real container engine (podman), started once for the
// program; and the challenge forms a real registry never sends, against a
// scripted server.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/script_files.h"
#include "testing/temp_dir.h"
#include "updater/backend/downloader/oci/download_helpers.h"
#include "updater/backend/downloader/oci/layers.h"
#include "updater/backend/downloader/oci/oci_download.h"
#include "updater/backend/encoding/base64.h"
#include "updater/backend/testing/image_world.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using downloader::errors::Error;
using downloader::oci::ItemResults;
using downloader::oci::OciDownloadItem;
using updater::backend_testing::ImageWorld;
using updater::backend_testing::makeLayer;
using updater::backend_testing::PushedImage;
namespace dl = downloader::oci::download;

// Drives one coroutine to completion on an io_context of its own. The lambda captures `result` by
// reference, which is sound because io.run() blocks until the spawned coroutine has finished.
// Nothing else is queued, so run() returns only after `result` has been assigned.
template <typename T>
T runOn(const std::function<asio::awaitable<T>()>& call) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await call(); }, asio::detached);
  io.run();
  return std::move(*result);
}

// Runs a whole oci_download call synchronously, for all items at once, using the given services.
tl::expected<ItemResults, Error> download(const std::vector<OciDownloadItem>& items, const std::string& dir,
                                          const dl::Services& services) {
  return runOn<tl::expected<ItemResults, Error>>([&] { return downloader::oci::oci_download(items, dir, services); });
}

// One item: its result text ("Ok" or the error's display form).
std::string downloadOne(const OciDownloadItem& item, const std::string& dir, const dl::Services& services) {
  // The "whole call: " prefix keeps a failure of the entire call apart from a failure of the one
  // item. A result count other than one gives "no result", so either case shows up in an
  // EXPECT_EQ.
  auto results = download({item}, dir, services);
  if (!results) return "whole call: " + results.error().display();
  if (results->size() != 1) return "no result";
  const auto& result = results->front().second;
  return result ? "Ok" : result.error().display();
}

// Runs only the load step of an OCIDownloader in moduleDir, without the import and clean-up of a
// whole call, so the build directory and image.tar can still be inspected afterwards.
// moduleDir/build is created before the step runs.
std::string loadOnly(const OciDownloadItem& item, const fs::path& moduleDir, const dl::Services& services) {
  fs::create_directories(moduleDir / "build");
  dl::OCIDownloader downloader(item, moduleDir, services);
  auto loaded = runOn<tl::expected<void, Error>>([&] { return downloader.load_oci_image(); });
  return loaded ? "Ok" : loaded.error().display();
}

// Lists each entry's path and size in archive order, skipping the bodies. If the file cannot be
// opened, the list is empty. 10240 is the read block size in bytes.
std::vector<std::pair<std::string, std::size_t>> tarEntries(const std::string& path) {
  std::vector<std::pair<std::string, std::size_t>> entries;
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 10240) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
      entries.emplace_back(archive_entry_pathname(entry), static_cast<std::size_t>(archive_entry_size(entry)));
      archive_read_data_skip(a);
    }
  }
  archive_read_free(a);
  return entries;
}

// The digest without its "sha256:" prefix, which the build directory uses as file and directory
// names.
std::string hexOf(const std::string& digest) { return std::string(dl::strip_sha256(digest)); }

// Replaces one byte of a file in place, so that its length stays.
void alterByte(const std::string& path, std::size_t at) {
  // Flipping the lowest bit always changes the byte. The length stays the same, so only a digest
  // check can notice the change.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(static_cast<std::streamoff>(at));
  const char old = static_cast<char>(file.get());
  // The stream shares one position for reading and writing, so a seek is needed before switching
  // from get to put.
  file.seekp(static_cast<std::streamoff>(at));
  file.put(static_cast<char>(old ^ 0x01));
}

std::size_t countIn(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// Each case gets an ImageWorld (registry, token service, podman) and a temporary directory. Module
// directories are made under dl/oci, named from the item's name and version, as in "web_1.2.3+4".
class RegistryDownload : public ::testing::Test {
 protected:
  ImageWorld world;
  edge_testing::TempDir dl_{"ocidl"};
  std::string downloadDir() const { return dl_.file("dl"); }
  fs::path oci() const { return fs::path(downloadDir()) / "oci"; }
  updater::backend_testing::TestLayer layer(const std::string& name) {
    return makeLayer(world.images, name, {{name + ".txt", "content of " + name + "\n"}});
  }
  // Joins every captured record, so a secret can be searched for across all log output at once.
  std::string allLog(const updater::log::CaptureLog& log) const {
    std::string text;
    for (const auto& record : log.records()) text += record.text + "\n";
    return text;
  }
};

// One case for every scenario, so that the registry and podman start once. (The
// registry checks a manifest against its digest when serving it; a wrong
// manifest is shown with the scripted server.)
TEST_F(RegistryDownload, ImagesFromTheRegistryIntoTheEngine) {
  const auto services = world.services();
  const auto l1 = layer("l1");
  const auto l2 = layer("l2");
  const auto l3 = layer("l3");
  const PushedImage img = world.push({l1, l2, l3}, "test/img", "1.2.3-RP-4");
  // Chain ids of the three layers in order. The hex of each chain id names that layer's directory
  // in the build directory.
  const auto chains = dl::layers::layer_infos({l1.diff_id, l2.diff_id, l3.diff_id});

  {
    SCOPED_TRACE("a three-layer image: token, manifest, config, layers, build directory, archive");
    const updater::log::CaptureLog log;
    const auto item = world.item("web", "1.2.3+4", img);
    const fs::path moduleDir = oci() / "web_1.2.3+4";
    // Only the load step runs here, so the build directory and archive exist to be checked before
    // the whole call below imports and deletes them.
    ASSERT_EQ(loadOnly(item, moduleDir, services), "Ok");
    // The probe without credentials gets the challenge.
    EXPECT_GE(world.registry->countRequests("HEAD /v2/test/img/manifests/" + img.digest + " HTTP/1.1\" 401 "), 1u);
    const auto tokenRequests = world.registry->tokenRequests();
    ASSERT_FALSE(tokenRequests.empty());
    // The last token request is the one made for this image's pull scope.
    const auto& form = tokenRequests.back();
    EXPECT_EQ(form["method"], "POST");
    EXPECT_EQ(form["fields"], (nlohmann::json{{"service", sim::TestRegistry::kService},
                                              {"scope", "repository:test/img:pull"},
                                              {"grant_type", "password"},
                                              {"client_id", "me"},
                                              {"username", ImageWorld::kUser},
                                              {"password", ImageWorld::kPassword}}));
    // Neither the password nor any bearer token may reach the log.
    EXPECT_EQ(countIn(allLog(log), ImageWorld::kPassword), 0u);
    EXPECT_EQ(countIn(allLog(log), "Bearer "), 0u);
    EXPECT_TRUE(log.contains("Getting Distribution Manifest from https://" + world.registry->host() +
                             "/v2/test/img/manifests/" + img.digest));

    const fs::path build = moduleDir / "build";
    const std::string configHex = hexOf(img.configDigest());
    // The config is stored under its hex digest, and its content must hash to that same name.
    EXPECT_EQ(dl::sha256_hex(edge_testing::readFile(build / configHex)), configHex);
    std::vector<std::string> layers;
    for (std::size_t i = 0; i < 3; ++i) {
      const std::string rel = hexOf(chains[i].chain_id) + "/layer.tar";
      layers.push_back(rel);
      EXPECT_TRUE(dl::check_hash_of_file(build / rel, img.layerDigest(i))) << rel;
    }
    // The import manifest is one compact JSON array element, with the layer paths in chain order.
    EXPECT_EQ(edge_testing::readFile(build / "manifest.json"),
              nlohmann::ordered_json::array({{{"config", configHex}, {"repotags", {img.image}}, {"layers", layers}}})
                  .dump());
    std::vector<std::string> names;
    for (const auto& [name, size] : tarEntries(moduleDir / "image.tar")) names.push_back(name);
    // Archive names start with "./". Top-level entries are sorted, and each layer directory is
    // followed at once by its layer.tar, e.g. "./<hex>/" then "./<hex>/layer.tar".
    std::vector<std::string> expectedNames{"./"};
    std::vector<std::string> sorted = {configHex, hexOf(chains[0].chain_id) + "/", hexOf(chains[1].chain_id) + "/",
                                       hexOf(chains[2].chain_id) + "/", "manifest.json"};
    std::sort(sorted.begin(), sorted.end());
    for (const auto& entry : sorted) {
      expectedNames.push_back("./" + entry);
      if (entry.ends_with("/")) expectedNames.push_back("./" + entry + "layer.tar");
    }
    EXPECT_EQ(names, expectedNames);

    // The whole call resumes the directory, fetches nothing again, imports and cleans up.
    const std::size_t blobGets = world.registry->countRequests("GET /v2/test/img/blobs/");
    EXPECT_EQ(downloadOne(item, downloadDir(), services), "Ok");
    // Layers already in the resumed build directory are reused, so the only new blob request is
    // for the config.
    EXPECT_EQ(world.registry->countRequests("GET /v2/test/img/blobs/"), blobGets + 1);  // the config only
    EXPECT_TRUE(log.contains("Directory '" + moduleDir.string() + "' for module exists. Will resume"));
    EXPECT_TRUE(log.contains("dir '" + moduleDir.string() + "' is imported successfully and will be deleted"));
    // After a successful import, the module directory is removed and the image carries its tag in
    // podman.
    EXPECT_FALSE(fs::exists(moduleDir));
    EXPECT_NE(world.podmanTags().find(img.image), std::string::npos) << world.podmanTags();
  }

  {
    SCOPED_TRACE("delta: the shared layers are placeholders, only the new layer is fetched");
    const auto l4 = layer("l4");
    const PushedImage img2 = world.push({l1, l2, l4}, "test/img2", "1");
    const auto item = world.item("app", "1", img2);
    const fs::path moduleDir = oci() / "app_1";
    ASSERT_EQ(loadOnly(item, moduleDir, services), "Ok");
    // l1 and l2 were imported with the first image, so the engine already holds them. Only the new
    // l4 blob is requested.
    EXPECT_EQ(world.registry->countRequests("GET /v2/test/img2/blobs/" + img2.layerDigest(0)), 0u);
    EXPECT_EQ(world.registry->countRequests("GET /v2/test/img2/blobs/" + img2.layerDigest(1)), 0u);
    EXPECT_EQ(world.registry->countRequests("GET /v2/test/img2/blobs/" + img2.layerDigest(2)), 1u);
    const auto chains2 = dl::layers::layer_infos({l1.diff_id, l2.diff_id, l4.diff_id});
    // A layer the engine holds is left as a one-byte placeholder instead of its content.
    EXPECT_EQ(edge_testing::readFile(moduleDir / "build" / hexOf(chains2[0].chain_id) / "layer.tar"), "\x01");
    EXPECT_EQ(edge_testing::readFile(moduleDir / "build" / hexOf(chains2[1].chain_id) / "layer.tar"), "\x01");
    EXPECT_EQ(downloadOne(item, downloadDir(), services), "Ok");
    EXPECT_NE(world.podmanTags().find(img2.image), std::string::npos);

    // Everything held by the engine: no layer fetched, still imported.
    const std::size_t before = world.registry->countRequests("GET /v2/test/img/blobs/");
    EXPECT_EQ(downloadOne(world.item("web", "again", img), downloadDir(), services), "Ok");
    // Every layer of img is in the engine now, so again only the config blob is fetched.
    EXPECT_EQ(world.registry->countRequests("GET /v2/test/img/blobs/"), before + 1);  // the config
  }

  {
    SCOPED_TRACE("the same layer twice: fetched once, linked, two copies in the archive");
    const auto l5 = layer("l5");
    const PushedImage img3 = world.push({l5, l5}, "test/twice", "1");
    const auto item = world.item("twice", "1", img3);
    const fs::path moduleDir = oci() / "twice_1";
    // The same diff id twice gives two chain ids (the first is the diff id, the second hashes the
    // pair), so there are two layer directories.
    const auto chains3 = dl::layers::layer_infos({l5.diff_id, l5.diff_id});
    const fs::path second = moduleDir / "build" / hexOf(chains3[1].chain_id) / "layer.tar";
    // A placeholder left there by an earlier attempt, while the engine held the layer.
    fs::create_directories(second.parent_path());
    std::ofstream(second) << '\x01';
    ASSERT_EQ(loadOnly(item, moduleDir, services), "Ok");
    // The stale placeholder is replaced by a relative symlink to the first copy, which avoids a
    // second download.
    EXPECT_EQ(fs::read_symlink(second), fs::path("../" + hexOf(chains3[0].chain_id) + "/layer.tar"));
    const auto layerSize = fs::file_size(moduleDir / "build" / hexOf(chains3[0].chain_id) / "layer.tar");
    std::size_t copies = 0;
    // The archive holds the link's target as a full file, so both layer.tar entries have the real
    // layer's size.
    for (const auto& [name, size] : tarEntries(moduleDir / "image.tar")) {
      if (name.ends_with("/layer.tar") && size == layerSize) ++copies;
    }
    EXPECT_EQ(copies, 2u);
    EXPECT_EQ(world.registry->countRequests("GET /v2/test/twice/blobs/" + img3.layerDigest(0)), 1u);
    EXPECT_EQ(downloadOne(item, downloadDir(), services), "Ok");
    EXPECT_NE(world.podmanTags().find(img3.image), std::string::npos);
  }

  {
    SCOPED_TRACE("a layer that fails its digest: directory kept, resumed without fetching the good layer again");
    const updater::log::CaptureLog log;
    const PushedImage img4 = world.push({layer("l6"), layer("l7")}, "test/bad", "1");
    // The stored blob of the second layer is altered in place, so the registry serves bytes that
    // no longer match the manifest's digest.
    alterByte(world.registry->blobFile(img4.layerDigest(1)), 20);
    const auto item = world.item("bad", "1", img4);
    const fs::path moduleDir = oci() / "bad_1";
    const std::string result = downloadOne(item, downloadDir(), services);
    EXPECT_TRUE(result.starts_with("Hash error: hash of file ")) << result;
    EXPECT_TRUE(log.contains("dir '" + moduleDir.string() + "' is kept"));
    EXPECT_TRUE(fs::exists(moduleDir));
    EXPECT_TRUE(downloadOne(item, downloadDir(), services).starts_with("Hash error: "));
    EXPECT_TRUE(log.contains("Directory '" + moduleDir.string() + "' for module exists. Will resume"));
    // A hash error keeps the directory. On the second call the good layer is found there and not
    // requested again, while the bad one is requested each time.
    EXPECT_EQ(world.registry->countRequests("GET /v2/test/bad/blobs/" + img4.layerDigest(0)), 1u);
    EXPECT_EQ(world.registry->countRequests("GET /v2/test/bad/blobs/" + img4.layerDigest(1)), 2u);
  }

  {
    SCOPED_TRACE("a config that fails its digest is written first, then refused");
    const PushedImage img5 = world.push({layer("l8")}, "test/badconfig", "1");
    alterByte(world.registry->blobFile(img5.configDigest()), 5);
    const auto item = world.item("badconfig", "1", img5);
    // The message says "manifest hash mismatch" even though it is the config that fails. The
    // config file is still on disk because it is written before being checked.
    EXPECT_EQ(downloadOne(item, downloadDir(), services), "Hash error: manifest hash mismatch");
    EXPECT_TRUE(fs::exists(oci() / "badconfig_1" / "build" / hexOf(img5.configDigest())));
  }

  {
    SCOPED_TRACE("wrong credentials at the token service");
    auto item = world.item("web", "creds", img);
    // The token service answers 401, and the error names the realm it was asked.
    item.credentials.password = "wrong";
    EXPECT_EQ(downloadOne(item, downloadDir(), services),
              "Authentication failed: Failed to retrieve access token from \"" + world.registry->realm() +
                  "\": 401 Unauthorized");
  }

  {
    SCOPED_TRACE("the engine refuses the archive: Docker error, directory removed in the same call");
    const updater::log::CaptureLog log;
    // A layer of 3000 'g' bytes is not a tar, so the engine rejects the archive built from it.
    const auto garbage = updater::backend_testing::makeRawLayer(world.images, "garbage", std::string(3000, 'g'));
    const PushedImage img7 = world.push({garbage}, "test/corrupt", "1");
    const std::string result = downloadOne(world.item("corrupt", "1", img7), downloadDir(), services);
    // The error is the engine's refusal as it sent it, not a text of our own.
    const std::string refusal = "status was 500\n";
    std::string body;
    for (const auto& record : log.records()) {
      // The engine's response body is logged after the "status was 500" line. If several records
      // match, the last one wins.
      if (record.text.starts_with(refusal)) body = record.text.substr(refusal.size());
    }
    EXPECT_NE(body.find("invalid tar header"), std::string::npos) << body;
    EXPECT_EQ(result, "Docker error: " + body);
    // A Docker error does not keep its directory, so the module directory is gone after this one
    // call.
    EXPECT_FALSE(fs::exists(oci() / "corrupt_1"));
  }

  {
    SCOPED_TRACE("a write error: directory removed in the same call");
    // A regular file stands where the first layer's directory must be created, which forces a
    // write error.
    const fs::path blocked = oci() / "web_blocked" / "build" / hexOf(chains[0].chain_id);
    fs::create_directories(blocked.parent_path());
    std::ofstream(blocked) << "a file where the layer directory goes";
    const std::string result = downloadOne(world.item("web", "blocked", img), downloadDir(), services);
    EXPECT_TRUE(result.starts_with("Write error: ")) << result;
    EXPECT_FALSE(fs::exists(oci() / "web_blocked"));
  }
}

}  // namespace
