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

#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "bench/layer_download/large_layer.h"
#include "bench/layer_download/measure.h"
#include "updater/backend/downloader/file_downloader/file_downloader.h"
#include "updater/backend/testing/registry_client.h"

namespace {

namespace fs = std::filesystem;

// Peak resident KiB of a child that builds the client and, when asked, downloads.
long childPeakKib(bool download, const std::string& url, const std::string& path, const std::string& token) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto client = updater::backend_testing::registryClient();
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
  const bench::LargeLayerRegistry world;
  const auto& pki = world.pki;
  const auto& dir = world.dir;
  const auto& client = *world.client;
  const std::string& url = world.layer.url;
  const std::string& token = world.layer.token;
  const std::uint64_t size = world.layer.size;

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
        const double t = bench::seconds([&] { ok = d.load_blocking(cancelled).has_value(); });
        if (!ok || fs::file_size(ours) != size) return 1;
        oursRates.push_back(megabytes / t);
      } else {
        fs::remove(theirs);
        const double t = bench::seconds([&] {
          if (std::system(curl.c_str()) != 0) std::exit(1);
        });
        if (fs::file_size(theirs) != size) return 1;
        curlRates.push_back(megabytes / t);
      }
    }
  }
  const double o = bench::median(oursRates);
  const double c = bench::median(curlRates);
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
