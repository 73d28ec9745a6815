// Writing "image.tar" from a build directory of 256 MiB (config, three layer
// files, one of them reached through a link, the import manifest) beside
// `tar --format=gnu -chf` of the same directory, alternating, five runs each.
// Prints the median seconds of both and the ratio (target: within 1.10).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/layer_download/measure.h"
#include "testing/temp_dir.h"
#include "updater/backend/downloader/oci/image_archive.h"

namespace {

namespace fs = std::filesystem;

void writeRandom(const fs::path& path, std::size_t size, std::mt19937_64& random) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> chunk(1 << 17);
  for (std::size_t written = 0; written < size; written += chunk.size() * 8) {
    for (auto& word : chunk) word = random();
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(std::min(size - written, chunk.size() * 8)));
  }
}

}  // namespace

int main() {
  const edge_testing::TempDir dir("benchtar");
  const fs::path build = dir.path() / "build";
  std::mt19937_64 random(42);
  const std::size_t mib = 1024 * 1024;
  for (const auto& [name, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"aaaa", 128 * mib}, {"bbbb", 96 * mib}, {"cccc", 32 * mib}}) {
    fs::create_directories(build / name);
    writeRandom(build / name / "layer.tar", size, random);
  }
  fs::create_directories(build / "dddd");
  fs::create_symlink("../cccc/layer.tar", build / "dddd" / "layer.tar");
  std::ofstream(build / "config0123") << R"({"rootfs":{"type":"layers","diff_ids":[]}})";
  std::ofstream(build / "manifest.json") << R"([{"config":"config0123","repotags":["x:1"],"layers":[]}])";

  const fs::path ours = dir.path() / "ours.tar";
  const fs::path theirs = dir.path() / "theirs.tar";
  const std::string tar = "tar --format=gnu -chf '" + theirs.string() + "' -C '" + build.string() + "' .";
  std::vector<double> oursTimes;
  std::vector<double> tarTimes;
  for (int run = 0; run < 10; ++run) {
    const bool oursFirst = run % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == oursFirst) {
        oursTimes.push_back(bench::seconds([&] {
          if (!downloader::oci::download::write_image_archive(build, ours)) std::abort();
        }));
      } else {
        tarTimes.push_back(bench::seconds([&] {
          if (std::system(tar.c_str()) != 0) std::abort();
        }));
      }
    }
  }
  // The first round of each warms the page cache; it is dropped.
  oursTimes.erase(oursTimes.begin());
  tarTimes.erase(tarTimes.begin());
  const double o = bench::median(oursTimes);
  const double t = bench::median(tarTimes);
  std::printf("image archive of %zu MiB (+32 MiB linked), %zu runs each after one warm-up\n", std::size_t{256},
              oursTimes.size());
  std::printf("write_image_archive: median %.3f s (%.0f MB/s)\n", o, 288.0 * 1.048576 / o);
  std::printf("tar --format=gnu -ch: median %.3f s (%.0f MB/s)\n", t, 288.0 * 1.048576 / t);
  std::printf("ratio ours/tar: %.2f (target <= 1.10)\n", o / t);
  // GNU tar stores the second name of a file it already packed as a hard
  // link; the engine's load needs the linked layer as a full copy.
  std::printf("archive sizes: ours %ju, tar %ju bytes (tar stores the linked layer as a hard link)\n", static_cast<std::uintmax_t>(fs::file_size(ours)),
              static_cast<std::uintmax_t>(fs::file_size(theirs)));
  return 0;
}
