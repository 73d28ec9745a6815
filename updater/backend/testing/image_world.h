// For the image download tests: a private registry with its token service,
// a private podman service, the registry's HTTPS client (trusting the test
// PKI's registry zone through the HSM stand-in) and the engine client.
// Heavy: one per test program.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "sim/registry_token/test_registry.h"
#include "testing/temp_dir.h"
#include "updater/backend/containerruntime/container_runtime.h"
#include "updater/backend/downloader/oci/oci_download_item.h"
#include "updater/backend/downloader/oci/oci_downloader.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/podman_service.h"
#include "updater/backend/testing/test_images.h"

namespace updater::backend_testing {

// An image pushed to the test registry.
struct PushedImage {
  std::string repository;
  std::string digest;        // of the manifest
  nlohmann::json manifest;   // as stored
  std::string image;         // "<host>/<repository>:<tag>"
  std::string configDigest() const { return manifest["config"]["digest"]; }
  std::string layerDigest(std::size_t i) const { return manifest["layers"][i]["digest"]; }
};

class ImageWorld {
 public:
  ImageWorld();
  ~ImageWorld();

  static constexpr const char* kUser = "puller";
  static constexpr const char* kPassword = "pull-secret-6f1";

  PushedImage push(const std::vector<TestLayer>& layers, const std::string& repository, const std::string& tag);
  // An item for the pushed image with the pulling user's credentials.
  downloader::oci::OciDownloadItem item(const std::string& name, const std::string& version,
                                        const PushedImage& pushed) const;
  downloader::oci::download::Services services() const;
  // Tags podman lists, one a line.
  std::string podmanTags() const;

  BackendPki pki;
  std::unique_ptr<sim::TestRegistry> registry;
  PodmanService podman;
  edge_testing::TempDir images{"images"};
  std::unique_ptr<boost::asio::thread_pool> pool;
  std::shared_ptr<const containerruntime::ContainerRuntime> runtime;
  std::unique_ptr<http_client::HttpClient> client;
};

}  // namespace updater::backend_testing
