// Loads one image from its registry into a module's work directory, ready
// for import: token, manifest (checked against the pinned digest), config,
// the delta against the engine's layers, the missing layers (resumable), the
// import manifest and "image.tar". One instance per item and attempt.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tl/expected.hpp>

#include "updater/backend/containerruntime/container_runtime.h"
#include "updater/backend/downloader/errors/error.h"
#include "updater/backend/downloader/file_downloader/file_downloader.h"
#include "updater/backend/downloader/oci/layers.h"
#include "updater/backend/downloader/oci/model.h"
#include "updater/backend/downloader/oci/oci_download_item.h"
#include "updater/backend/http_client/http_client.h"
#include "updater/common/url/url.h"

namespace downloader::oci::download {

inline constexpr const char* kManifestTemplate = "https://{host}/v2/{name}/manifests/{tag}";
inline constexpr const char* kBlobTemplate = "https://{host}/v2/{name}/blobs/{tag}";
inline constexpr const char* kManifestMediaType = "application/vnd.docker.distribution.manifest.v2+json";
inline constexpr const char* kConfigMediaType = "application/vnd.oci.image.config.v1+json";

template <typename T>
using Outcome = boost::asio::awaitable<tl::expected<T, errors::Error>>;

// What the downloader shares with its caller: the registry client, the
// container engine, the pool for blocking work and the pause before a layer
// download reconnects (3 s; tests replace it).
struct Services {
  updater::http_client::HttpClient client;
  std::shared_ptr<const updater::containerruntime::ContainerRuntime> runtime;
  boost::asio::thread_pool* blocking_pool;
  file_downloader::RetryWait retry_wait = file_downloader::sleep_for_retry;
};

class OCIDownloader {
 public:
  OCIDownloader(const OciDownloadItem& item, std::filesystem::path module_dir, Services services);

  // Everything up to a finished "image.tar" in the module directory.
  Outcome<void> load_oci_image();
  // A GET with the bearer token and the given Accept.
  Outcome<updater::http_client::Response> get(const updater::url::Url& url, const std::string& accept);

  const std::filesystem::path& module_dir() const { return module_dir_; }
  const std::filesystem::path& build_dir() const { return build_dir_; }
  std::filesystem::path image_file() const { return module_dir_ / "image.tar"; }

 private:
  Outcome<void> get_access_token();
  Outcome<model::OciManifest> get_manifest();
  // Writes the config under its hex into the build directory; its root fs.
  Outcome<model::OciImage> load_config(const model::OciManifest& manifest);
  Outcome<std::vector<layers::LayerExistInfo>> determine_delta(const model::OciImage& image);
  // The relative paths of every layer, in order.
  Outcome<std::vector<std::string>> download_layers(const std::vector<layers::LayerExistInfo>& infos,
                                                    const model::OciManifest& manifest);
  Outcome<void> get_blob(const layers::LayerExistInfo& info, const model::OciDescriptor& descriptor,
                         const std::filesystem::path& layer_file);
  // Runs file work on the blocking pool.
  template <typename T, typename Job>
  Outcome<T> blocking(const Job& job);

  OciDownloadItem item_;
  std::filesystem::path module_dir_;
  std::filesystem::path build_dir_;
  Services services_;
  std::optional<std::string> token_;
};

}  // namespace downloader::oci::download
