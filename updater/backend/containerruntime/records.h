// What the client reads of the container engine's answers. Member names are
// exact; members not listed are ignored; an optional member that is absent or
// null is not present.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "updater/backend/api/updatelist/json_error.h"

namespace updater::containerruntime {

struct Mount {
  std::string type;
  std::string name;
  friend bool operator==(const Mount&, const Mount&) = default;
};

struct ImageResult {
  std::string id;
  std::optional<std::string> parent_id;
  std::optional<std::vector<std::string>> repo_tags;
  std::optional<std::vector<std::string>> repo_digests;
  std::optional<std::vector<Mount>> mounts;
  friend bool operator==(const ImageResult&, const ImageResult&) = default;
};

struct ContainerResult {
  std::string id;
  std::string image;
  std::string image_id;
  std::vector<std::string> names;
  friend bool operator==(const ContainerResult&, const ContainerResult&) = default;
};

struct RootFs {
  std::string type;
  std::vector<std::string> layers;
  friend bool operator==(const RootFs&, const RootFs&) = default;
};

struct InspectImageResult {
  std::string id;
  RootFs root_fs;
  friend bool operator==(const InspectImageResult&, const InspectImageResult&) = default;
};

// One JSON value of the expected type; only white space may follow it.
tl::expected<std::vector<ImageResult>, api::updatelist::JsonError> read_images(std::string_view text);
tl::expected<std::vector<ContainerResult>, api::updatelist::JsonError> read_containers(std::string_view text);
tl::expected<InspectImageResult, api::updatelist::JsonError> read_inspect_image(std::string_view text);

}  // namespace updater::containerruntime
