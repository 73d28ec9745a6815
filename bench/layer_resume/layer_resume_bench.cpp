// The 256 MiB layer of bench_layer_download fetched by a child process that
// is killed with SIGKILL at ten random points and restarted each time, then
// left to finish. Prints the bytes requested again that the temporary file
// already held (target 0), the bytes lost in flight per kill (what the
// registry wrote for the killed request minus what reached the file) beside
// the downloader's output buffer, and checks the final digest.
//
// The child is this program: bench_layer_resume --child URL PATH TOKEN.
#include <signal.h>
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
#include <thread>
#include <vector>

#include "bench/layer_download/large_layer.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"
#include "updater/backend/downloader/file_downloader/file_downloader.h"
#include "updater/backend/downloader/oci/download_helpers.h"
#include "updater/backend/testing/registry_client.h"
#include "updater/common/log/log.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kOutputBuffer = 64 * 1024;  // the file downloader's write buffer

class StderrSink final : public updater::log::Sink {
 public:
  bool enabled(updater::log::Level, std::string_view) const noexcept override { return true; }
  void log(const updater::log::Record& record) override { std::fprintf(stderr, "%s\n", record.message().c_str()); }
  void flush() override {}
};

int child(const char* url, const char* path, const char* token) {
  static StderrSink sink;
  updater::log::setLogger(sink);
  updater::log::setMaxLevel(updater::log::LevelFilter::Debug);
  const downloader::file_downloader::FileDownloader d{url, path, updater::backend_testing::registryClient(),
                                                      std::string(token), 0, 10, {}};
  const std::atomic<bool> cancelled{false};
  return d.load_blocking(cancelled) ? 0 : 1;
}

std::uint64_t fileSize(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

// Bytes the registry wrote for each GET of the blob, in log order.
std::vector<std::uint64_t> bytesWritten(const std::string& log, const std::string& blobPath) {
  std::vector<std::uint64_t> written;
  const std::string needle = "\"GET " + blobPath + " HTTP/1.1\" ";
  for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
    unsigned status = 0;
    unsigned long long bytes = 0;
    if (std::sscanf(log.c_str() + at + needle.size(), "%u %llu", &status, &bytes) == 2) written.push_back(bytes);
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3], argv[4]);

  const bench::LargeLayerRegistry world;
  const auto& pki = world.pki;
  const auto& dir = world.dir;
  const auto& registry = *world.registry;
  const std::string& blob = world.layer.blob;
  const std::uint64_t size = world.layer.size;
  const std::string& url = world.layer.url;
  const std::string& token = world.layer.token;
  const std::string blobPath = "/v2/bench/big/blobs/" + blob;

  const std::string target = dir.file("layer.tar");
  const std::string temporary = target + ".tmp";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::mt19937_64 random(std::random_device{}());
  std::uint64_t requestedAgain = 0;
  std::vector<std::uint64_t> reachedFile;  // per run: what the file gained
  int kills = 0;
  for (int run = 0; !fs::exists(target) && run < 20; ++run) {
    const std::uint64_t before = fileSize(temporary);
    const std::string output = dir.file("child" + std::to_string(run));
    edge_testing::ChildProcess process(self, {"--child", url, target, token},
                                       {{"HSM_STORE_DIR", pki.dir().path().string()}}, output);
    if (kills < 10) {
      // Within the first half of what remains, so that every kill hits a download.
      const std::uint64_t at = before + 1 + random() % std::max<std::uint64_t>(1, (size - before) / 2);
      edge_testing::eventually([&] { return fs::exists(target) || fileSize(temporary) >= at; },
                               std::chrono::seconds(60));
      process.signal(SIGKILL);
    }
    process.waitForExit(std::chrono::seconds(120));
    const bool finished = fs::exists(target);
    if (!finished) ++kills;
    const std::uint64_t after = finished ? fileSize(target) : fileSize(temporary);
    reachedFile.push_back(after - before);
    // The offset the child resumed from is the Range it asked for.
    const std::string log = edge_testing::readFile(output);
    const std::string marker = "file created or exists and offset is ";
    const auto at = log.find(marker);
    if (at != std::string::npos) {
      const std::uint64_t offset = std::strtoull(log.c_str() + at + marker.size(), nullptr, 10);
      if (offset < before) requestedAgain += before - offset;
    }
  }
  // The access log line of a request is written when the registry is done with it.
  edge_testing::eventually([&] { return bytesWritten(registry.output(), blobPath).size() >= reachedFile.size(); },
                           std::chrono::seconds(10));
  const auto written = bytesWritten(registry.output(), blobPath);
  std::printf("layer of %ju bytes, %d kills with SIGKILL, %zu runs\n", static_cast<std::uintmax_t>(size), kills,
              reachedFile.size());
  std::printf("bytes requested again that the temporary file held: %ju (target 0)\n",
              static_cast<std::uintmax_t>(requestedAgain));
  // What the registry wrote but the file lacks sat in the socket buffers of
  // both ends, in TLS records and in the child's output buffer at the kill.
  std::printf("lost in flight per kill (registry wrote - file gained), output buffer %ju bytes:\n",
              static_cast<std::uintmax_t>(kOutputBuffer));
  for (std::size_t i = 0; i + 1 < reachedFile.size() && i < written.size(); ++i) {
    std::printf("  kill %zu: wrote %ju, file gained %ju, lost %jd\n", i + 1, static_cast<std::uintmax_t>(written[i]),
                static_cast<std::uintmax_t>(reachedFile[i]),
                static_cast<std::intmax_t>(written[i]) - static_cast<std::intmax_t>(reachedFile[i]));
  }
  const bool digestOk = fs::exists(target) && downloader::oci::download::check_hash_of_file(target, blob).has_value();
  std::printf("final file digest: %s\n", digestOk ? "matches" : "MISMATCH");
  return digestOk ? 0 : 1;
}
