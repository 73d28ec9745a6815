// The file downloader against the real registry: a download killed at random
// points resumes from the temporary file's length and ends with the blob,
// and the registry's short-bodied 416 is read as a 416.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "sim/registry_token/test_registry.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/backend/downloader/file_downloader/file_downloader.h"
#include "updater/backend/downloader/oci/download_helpers.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/registry_client.h"
#include "updater/backend/testing/test_images.h"

namespace {

namespace fs = std::filesystem;

// One case for both scenarios, so that the registry starts once.
TEST(FileDownloadFromRegistry, KilledDownloadsResumeAndAShortBodied416IsRead) {
  const updater::backend_testing::BackendPki pki;
  ::setenv("HSM_STORE_DIR", pki.dir().path().c_str(), 1);
  sim::TestRegistry registry(
      {pki.file("registry.cert.pem"), pki.file("registry.key.pem"), pki.file("bundle_root.cert.pem")});
  registry.addUser("puller", "pw");
  const edge_testing::TempDir dir("fdreg");

  std::mt19937_64 random(std::random_device{}());
  std::string bytes(24 * 1024 * 1024, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  const auto layer = updater::backend_testing::makeRawLayer(dir, "big", bytes);
  const std::string archive = updater::backend_testing::makeDockerArchive(dir, "big", {layer});
  const std::string manifestDigest = registry.push(archive, "test/big:1");
  const auto manifest = nlohmann::json::parse(edge_testing::readFile(registry.blobFile(manifestDigest)));
  const std::string blob = manifest["layers"][0]["digest"];
  const std::uint64_t blobSize = manifest["layers"][0]["size"];
  const std::string url = "https://" + registry.host() + "/v2/test/big/blobs/" + blob;

  const auto client = updater::backend_testing::registryClient();
  const std::string token = updater::backend_testing::pullToken(client, registry, "test/big", "puller", "pw");

  const std::string target = dir.file("layer.tar");
  const std::string temporary = target + ".tmp";
  std::uint64_t resumes = 0;
  for (int run = 0; !fs::exists(target); ++run) {
    ASSERT_LT(run, 20);
    const auto before = fs::exists(temporary) ? fs::file_size(temporary) : 0;
    const std::string output = dir.file("probe" + std::to_string(run));
    edge_testing::ChildProcess probe(FILE_DOWNLOAD_PROBE, {url, target, token},
                                     {{"HSM_STORE_DIR", pki.dir().path().string()}}, output);
    const bool last = run >= 8;
    if (!last) {
      // Killed once the file has grown past a random point in the first half of
      // what is left: a point near the end could be passed and the download
      // done between two looks, and a first run that ends whole resumes nothing.
      const std::uint64_t at = before + 1 + random() % std::max<std::uint64_t>(1, (blobSize - before) / 2);
      edge_testing::eventually(
          [&] { return fs::exists(target) || (fs::exists(temporary) && fs::file_size(temporary) >= at); },
          std::chrono::seconds(30));
      probe.signal(SIGKILL);
    }
    ASSERT_TRUE(probe.waitForExit(std::chrono::seconds(60)));
    ASSERT_TRUE(edge_testing::waitForText(output, "file created or exists and offset is ", std::chrono::seconds(5)) ||
                fs::exists(target));
    const std::string log = edge_testing::readFile(output);
    if (!log.empty()) {
      EXPECT_NE(log.find("file created or exists and offset is " + std::to_string(before) + "\n"), std::string::npos)
          << log.substr(0, 300);
      if (before > 0) ++resumes;
    }
  }
  EXPECT_GT(resumes, 0u);
  EXPECT_TRUE(downloader::oci::download::check_hash_of_file(target, blob)) << fs::file_size(target);

  // The whole blob in the temporary file (a load killed before its rename):
  // the registry answers the range from its length with a 416 that announces
  // the whole length but sends a short text; read as 416, the file is done.
  fs::rename(target, temporary);
  const downloader::file_downloader::FileDownloader again{url, target, client, token, 0, 10, {}};
  const std::atomic<bool> cancelled{false};
  auto finished = again.load_blocking(cancelled);
  ASSERT_TRUE(finished) << finished.error().text;
  EXPECT_TRUE(downloader::oci::download::check_hash_of_file(target, blob));
}

}  // namespace
