// A process that fetches one URL into one file with the file downloader, for
// the tests that kill it: file_download_probe URL PATH TOKEN. Trust comes
// from the HSM store (HSM_STORE_DIR); every log record goes to standard
// error, one a line. Exit status 0 on success.
#include <cstdio>
#include <iostream>

#include "updater/backend/downloader/file_downloader/file_downloader.h"
#include "updater/backend/testing/registry_client.h"
#include "updater/common/log/log.h"

namespace {

class StderrSink final : public updater::log::Sink {
 public:
  bool enabled(updater::log::Level, std::string_view) const noexcept override { return true; }
  void log(const updater::log::Record& record) override { std::fprintf(stderr, "%s\n", record.message().c_str()); }
  void flush() override { std::fflush(stderr); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  static StderrSink sink;
  updater::log::setLogger(sink);
  updater::log::setMaxLevel(updater::log::LevelFilter::Debug);
  const downloader::file_downloader::FileDownloader downloader{argv[1], argv[2],
                                                               updater::backend_testing::registryClient(), std::string(argv[3]), 0, 10,
                                                               downloader::file_downloader::sleep_for_retry};
  const std::atomic<bool> cancelled{false};
  auto loaded = downloader.load_blocking(cancelled);
  if (!loaded) {
    std::fprintf(stderr, "failed: %s\n", loaded.error().text.c_str());
    return 1;
  }
  return 0;
}
