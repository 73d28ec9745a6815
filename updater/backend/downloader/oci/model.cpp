/*
 * Decodes the registry's manifest, the image config and the token response through the updatelist
 * JSON reader, and writes the import manifest with nlohmann::json. Each reader collects members
 * into optionals inside a readRecord callback and skips members it does not know. After the record
 * it calls require on each mandatory optional, then moves the values into the result.
 * readDescriptor and readTextMap are shared building blocks for the manifest's config, layers and
 * annotations.
 */
#include "updater/backend/downloader/oci/model.h"

#include <nlohmann/json.hpp>

#include "updater/backend/api/updatelist/json_reader.h"
#include "updater/backend/api/updatelist/record_reader.h"

namespace downloader::oci {
namespace {

using updater::api::updatelist::JsonError;
using updater::api::updatelist::JsonReader;
using updater::api::updatelist::readDocument;
using updater::api::updatelist::readList;
using updater::api::updatelist::readRecord;
using updater::api::updatelist::require;
using updater::api::updatelist::readText;
using updater::api::updatelist::readTexts;

// An object of string values; a repeated key is reported through the reader's fail instead of
// silently overwriting.
std::map<std::string, std::string> readTextMap(JsonReader& r) {
  std::map<std::string, std::string> map;
  r.beginObject("a map");
  std::string name;
  while (r.nextMember(name)) {
    if (map.contains(name)) r.fail("duplicate field `" + name + "`");
    map[name] = readText(r);
  }
  return map;
}

model::OciDescriptor readDescriptor(JsonReader& r) {
  std::optional<std::string> mediaType;
  std::optional<std::string> digest;
  // Optionals tell an absent member from one present with an empty or zero value, which a
  // default-initialized field cannot.
  std::optional<std::uint64_t> size;
  model::OciDescriptor descriptor;
  readRecord(r, "struct OciDescriptor", [&](const std::string& member) {
    if (member == "mediaType") {
      mediaType = readText(r);
    } else if (member == "digest") {
      digest = readText(r);
    } else if (member == "size") {
      // The limit is the full 64-bit range, so any size the reader accepts fits the field.
      size = r.readUnsigned(UINT64_MAX, "u64");
    } else if (member == "urls") {
      descriptor.urls = readTexts(r);
    } else if (member == "annotations") {
      descriptor.annotations = readTextMap(r);
    } else {
      r.skipValue();
    }
  });
  // Checked after the whole record, so member order in the JSON does not matter.
  require(r, mediaType, "mediaType");
  require(r, digest, "digest");
  require(r, size, "size");
  descriptor.media_type = std::move(*mediaType);
  descriptor.digest = std::move(*digest);
  descriptor.size = *size;
  return descriptor;
}

}  // namespace

namespace model {

tl::expected<OciManifest, JsonError> read_manifest(std::string_view text) {
  return readDocument<OciManifest>(text, [](JsonReader& r) {
    std::optional<std::uint8_t> schemaVersion;
    std::optional<OciDescriptor> config;
    std::optional<std::vector<OciDescriptor>> layers;
    OciManifest manifest;
    readRecord(r, "struct OciManifest", [&](const std::string& member) {
      if (member == "schemaVersion") {
        // Limited to 255 by the reader, so the narrowing cast cannot wrap.
        schemaVersion = static_cast<std::uint8_t>(r.readUnsigned(255, "u8"));
      } else if (member == "mediaType") {
        // mediaType is optional in the manifest, unlike in a descriptor.
        manifest.media_type = readText(r);
      } else if (member == "config") {
        config = readDescriptor(r);
      } else if (member == "layers") {
        // Each layer descriptor has the same required members as config.
        layers = readList(r, [&] { return readDescriptor(r); });
      } else if (member == "annotations") {
        manifest.annotations = readTextMap(r);
      } else {
        r.skipValue();
      }
    });
    require(r, schemaVersion, "schemaVersion");
    require(r, config, "config");
    require(r, layers, "layers");
    manifest.schema_version = *schemaVersion;
    manifest.config = std::move(*config);
    manifest.layers = std::move(*layers);
    return manifest;
  });
}

tl::expected<OciImage, JsonError> read_image(std::string_view text) {
  return readDocument<OciImage>(text, [](JsonReader& r) {
    std::optional<RootFs> rootfs;
    readRecord(r, "struct OciImage", [&](const std::string& member) {
      // Every other member of the config is skipped unread.
      if (member == "rootfs") {
        std::optional<std::vector<std::string>> diffIds;
        readRecord(r, "struct RootFs", [&](const std::string& inner) {
          if (inner == "diff_ids") {
            diffIds = readTexts(r);
          } else {
            r.skipValue();
          }
        });
        // A rootfs without diff_ids fails the document even when everything else is present.
        require(r, diffIds, "diff_ids");
        rootfs = RootFs{std::move(*diffIds)};
      } else {
        r.skipValue();
      }
    });
    require(r, rootfs, "rootfs");
    return OciImage{std::move(*rootfs)};
  });
}

}  // namespace model

tl::expected<OciTokenResponse, JsonError> read_token_response(std::string_view text) {
  return readDocument<OciTokenResponse>(text, [](JsonReader& r) {
    std::optional<std::string> token;
    readRecord(r, "struct OciTokenResponse", [&](const std::string& member) {
      if (member == "access_token") {
        token = readText(r);
      } else {
        r.skipValue();
      }
    });
    // Only access_token is read, so a response that carries its token under another name is
    // refused.
    require(r, token, "access_token");
    return OciTokenResponse{std::move(*token)};
  });
}

namespace docker {

std::string write_import_manifest(const DockerImageDescriptor& descriptor) {
  // ordered_json keeps insertion order, so the output reads config, repotags, layers.
  nlohmann::ordered_json entry;
  entry["config"] = descriptor.config;
  entry["repotags"] = descriptor.repotags;
  entry["layers"] = descriptor.layers;
  // Wrapped in a one-element array; dump without an indent gives the compact form.
  return nlohmann::ordered_json::array({entry}).dump();
}

}  // namespace docker

}  // namespace downloader::oci
