// The container engine client over one connector; created once and shared by
// the downloader, the download state and the container validation.
#pragma once

#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "updater/backend/containerruntime/container_runtime.h"
#include "updater/backend/containerruntime/container_runtime_connector.h"

namespace updater::containerruntime::docker {

class DockerRuntimeClient final : public ContainerRuntime {
 public:
  explicit DockerRuntimeClient(std::shared_ptr<const ContainerRuntimeConnector> connector);

  RuntimeResult<std::vector<ImageResult>> list_images() const override;
  RuntimeResult<void> import_image(std::string path) const override;
  RuntimeResult<InspectImageResult> inspect_image(std::string id) const override;
  RuntimeResult<std::vector<ContainerResult>> list_containers(std::optional<std::string> label,
                                                              bool all) const override;
  // 204 also counts as success here: the engine answers a removal with it.
  RuntimeResult<void> remove_container(std::string id, bool force) const override;
  RuntimeResult<void> delete_unused_images() const override;
  RuntimeResult<void> delete_unreferenced_volumes() const override;

 private:
  std::shared_ptr<const ContainerRuntimeConnector> connector_;
};

// "unix://<socket path>" gives a client over that socket; anything else the
// address or protocol error text.
tl::expected<std::shared_ptr<DockerRuntimeClient>, std::string> create_docker_client(
    const std::string& address, boost::asio::thread_pool& blocking_pool);

// The filter {"label":["<label>"]} percent-encoded (unreserved bytes stay).
std::string label_filter(const std::string& label);

}  // namespace updater::containerruntime::docker
