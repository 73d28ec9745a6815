// The registry's documents as the downloader reads them (strict reader:
// unknown members ignored, a repeated member or a missing required one
// refuses the document) and the import manifest it writes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "updater/backend/api/updatelist/json_error.h"

namespace downloader::oci {

namespace model {

struct OciDescriptor {
  std::string media_type;
  std::string digest;
  std::uint64_t size = 0;
  std::optional<std::vector<std::string>> urls;
  std::optional<std::map<std::string, std::string>> annotations;
};

struct OciManifest {
  std::uint8_t schema_version = 0;
  std::optional<std::string> media_type;
  OciDescriptor config;
  std::vector<OciDescriptor> layers;
  std::optional<std::map<std::string, std::string>> annotations;
};

struct RootFs {
  std::vector<std::string> diff_ids;
};

// The image config; only its root file system matters here.
struct OciImage {
  RootFs rootfs;
};

tl::expected<OciManifest, updater::api::updatelist::JsonError> read_manifest(std::string_view text);
tl::expected<OciImage, updater::api::updatelist::JsonError> read_image(std::string_view text);

}  // namespace model

struct OciTokenResponse {
  std::string access_token;
};

tl::expected<OciTokenResponse, updater::api::updatelist::JsonError> read_token_response(std::string_view text);

namespace docker {

// The one descriptor of the archive's manifest.json.
struct DockerImageDescriptor {
  std::string config;
  std::vector<std::string> repotags;
  std::vector<std::string> layers;
};

// [{"config":...,"repotags":[...],"layers":[...]}] without white space.
std::string write_import_manifest(const DockerImageDescriptor& descriptor);

}  // namespace docker

}  // namespace downloader::oci
