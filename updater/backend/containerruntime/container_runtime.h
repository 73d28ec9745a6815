// How the rest of the updater uses the container engine.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/backend/containerruntime/errors.h"
#include "updater/backend/containerruntime/records.h"

namespace updater::containerruntime {

// Every runtime call is a coroutine that yields either its result or an errors::Error whose text
// is ready to show.
template <typename T>
using RuntimeResult = boost::asio::awaitable<tl::expected<T, errors::Error>>;

// Implemented here by DockerRuntimeClient, which turns each call into one HTTP request through a
// connector and judges the answer.
class ContainerRuntime {
 public:
  virtual ~ContainerRuntime() = default;
  virtual RuntimeResult<std::vector<ImageResult>> list_images() const = 0;
  // path: an image archive (tar), streamed.
  virtual RuntimeResult<void> import_image(std::string path) const = 0;
  virtual RuntimeResult<InspectImageResult> inspect_image(std::string id) const = 0;
  // label: when given, only containers carrying it are listed; all is sent to the engine as
  // all=true or all=false.
  virtual RuntimeResult<std::vector<ContainerResult>> list_containers(std::optional<std::string> label,
                                                                      bool all) const = 0;
  // force is sent to the engine as force=true or force=false.
  virtual RuntimeResult<void> remove_container(std::string id, bool force) const = 0;
  virtual RuntimeResult<void> delete_unused_images() const = 0;
  virtual RuntimeResult<void> delete_unreferenced_volumes() const = 0;
};

}  // namespace updater::containerruntime
