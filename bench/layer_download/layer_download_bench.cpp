// One 256 MiB random layer in docker-registry (TLS, token authentication) on
// loopback, fetched by the file downloader through the registry client beside
// `curl --http1.1` with the same CA file and bearer token, alternating, five
// runs each. Prints the median MB/s of both and the ratio (target: at least
// 0.95 of curl), and the downloader's peak resident memory during a download
// above that of the same process without one (target: under 16 MiB).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/registry_token/test_registry.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "updater/backend/cryptoapi/crypto_api_store.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/downloader/file_downloader/file_downloader.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/test_images.h"

namespace {

namespace fs = std::filesystem;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

updater::http_client::HttpClient registryClient() {
  auto api = cryptoapi_sys::FfiCryptoApi::create();
  const cryptoapi::CryptoApiStore store(api, "MOS", [](std::chrono::seconds) {});
  auto client = updater::http_client::cryptoapi::third_party_trustzone(updater::settings::Settings{}, store);
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().chain().c_str());
    std::exit(1);
  }
  return *client;
}

// Peak resident KiB of a child that builds the client and, when asked, downloads.
long childPeakKib(bool download, const std::string& url, const std::string& path, const std::string& token) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto client = registryClient();
    if (download) {
      const downloader::file_downloader::FileDownloader d{url, path, client, token, 0, 10, {}};
      const std::atomic<bool> cancelled{false};
      ::_exit(d.load_blocking(cancelled) ? 0 : 1);
    }
    ::_exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "child failed\n");
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  const updater::backend_testing::BackendPki pki;
  ::setenv("HSM_STORE_DIR", pki.dir().path().c_str(), 1);
  sim::TestRegistry registry(
      {pki.file("registry.cert.pem"), pki.file("registry.key.pem"), pki.file("bundle_root.cert.pem")});
  registry.addUser("puller", "pw");
  const edge_testing::TempDir dir("benchdl");

  std::string blob;
  std::uint64_t size = 0;
  {
    std::mt19937_64 random(7);
    std::string bytes(256u * 1024 * 1024, '\0');
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    const auto layer = updater::backend_testing::makeRawLayer(dir, "big", bytes);
    const std::string digest = registry.push(updater::backend_testing::makeDockerArchive(dir, "big", {layer}), "bench/big:1");
    const auto manifest = nlohmann::json::parse(edge_testing::readFile(registry.blobFile(digest)));
    blob = manifest["layers"][0]["digest"];
    size = manifest["layers"][0]["size"];
    fs::remove(layer.tar);
    fs::remove(dir.file("big.tar"));
    fs::remove_all(dir.file("big.img"));
  }
  const std::string url = "https://" + registry.host() + "/v2/bench/big/blobs/" + blob;

  const auto client = registryClient();
  updater::http_client::Request tokenRequest{"POST", registry.realm(), {}, {}};
  tokenRequest.header("Content-Type", "application/x-www-form-urlencoded");
  tokenRequest.body = "grant_type=password&client_id=me&username=puller&password=pw&service=test-registry"
                      "&scope=repository%3Abench%2Fbig%3Apull";
  const auto tokenAnswer = client.send(tokenRequest);
  if (!tokenAnswer || tokenAnswer->status != 200) {
    std::fprintf(stderr, "no token\n");
    return 1;
  }
  const std::string token = nlohmann::json::parse(tokenAnswer->body)["access_token"];

  const std::string ours = dir.file("ours.tar");
  const std::string theirs = dir.file("curl.tar");
  const std::string curl = "curl --http1.1 -sf --cacert '" + pki.file("bundle_root.cert.pem") +
                           "' -H 'Authorization: Bearer " + token + "' -o '" + theirs + "' '" + url + "'";
  std::vector<double> oursRates;
  std::vector<double> curlRates;
  const double megabytes = static_cast<double>(size) / 1e6;
  for (int run = 0; run < 10; ++run) {
    const bool oursFirst = run % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == oursFirst) {
        fs::remove(ours);
        const downloader::file_downloader::FileDownloader d{url, ours, client, token, 0, 10, {}};
        const std::atomic<bool> cancelled{false};
        bool ok = false;
        const double t = seconds([&] { ok = d.load_blocking(cancelled).has_value(); });
        if (!ok || fs::file_size(ours) != size) return 1;
        oursRates.push_back(megabytes / t);
      } else {
        fs::remove(theirs);
        const double t = seconds([&] {
          if (std::system(curl.c_str()) != 0) std::exit(1);
        });
        if (fs::file_size(theirs) != size) return 1;
        curlRates.push_back(megabytes / t);
      }
    }
  }
  const double o = median(oursRates);
  const double c = median(curlRates);
  std::printf("layer of %.1f MB over TLS on loopback, 5 runs each, alternating\n", megabytes);
  std::printf("file downloader: median %.0f MB/s\n", o);
  std::printf("curl --http1.1: median %.0f MB/s\n", c);
  std::printf("ratio ours/curl: %.2f (target >= 0.95)\n", o / c);

  fs::remove(ours);
  const long idle = childPeakKib(false, url, ours, token);
  const long busy = childPeakKib(true, url, ours, token);
  std::printf("downloader peak resident: %ld KiB idle, %ld KiB downloading, +%.1f MiB (target < 16 MiB)\n", idle,
              busy, static_cast<double>(busy - idle) / 1024.0);
  return 0;
}
