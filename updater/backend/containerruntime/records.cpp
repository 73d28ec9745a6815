/*
 * Decodes the engine's JSON answers into the record types with the update-list JSON reader. Each
 * reader walks one object member by member and keeps only the members it knows, skipping the rest.
 * It then calls require on each mandatory member, so the order of members in the JSON does not
 * matter. List readers apply these per element. readDocument runs the top-level read over the
 * whole text and gives the value or a JsonError.
 */
#include "updater/backend/containerruntime/records.h"

#include "updater/backend/api/updatelist/json_reader.h"
#include "updater/backend/api/updatelist/record_reader.h"

namespace updater::containerruntime {
namespace {

using api::updatelist::JsonError;
using api::updatelist::JsonReader;
using api::updatelist::readDocument;
using api::updatelist::readList;
using api::updatelist::readRecord;
using api::updatelist::require;
using api::updatelist::readText;
using api::updatelist::readTexts;

// Absent and null are alike: not present.
template <typename Read>
auto readOptional(JsonReader& r, Read&& read) -> std::optional<decltype(read())> {
  // A null value gives nullopt, and any other value goes to the given reader. A member that is
  // absent never gets here, so its field keeps its empty default.
  if (r.takeNull()) return std::nullopt;
  return read();
}

Mount readMount(JsonReader& r) {
  std::optional<std::string> type;
  std::optional<std::string> name;
  readRecord(r, "struct Mount", [&](const std::string& member) {
    if (member == "Type") {
      type = readText(r);
    } else if (member == "Name") {
      name = readText(r);
    } else {
      r.skipValue();
    }
  });
  // Both members are mandatory; they are checked only after the whole object has been read.
  require(r, type, "Type");
  require(r, name, "Name");
  return {std::move(*type), std::move(*name)};
}

ImageResult readImage(JsonReader& r) {
  std::optional<std::string> id;
  ImageResult image;
  readRecord(r, "struct ImageResult", [&](const std::string& member) {
    if (member == "Id") {
      id = readText(r);
    } else if (member == "ParentId") {
      // An empty string counts as present: the test reads ParentId "" as an empty string, not as
      // nothing.
      image.parent_id = readOptional(r, [&] { return readText(r); });
    } else if (member == "RepoTags") {
      image.repo_tags = readOptional(r, [&] { return readTexts(r); });
    } else if (member == "RepoDigests") {
      image.repo_digests = readOptional(r, [&] { return readTexts(r); });
    } else if (member == "Mounts") {
      image.mounts = readOptional(r, [&] { return readList(r, [&] { return readMount(r); }); });
    } else {
      r.skipValue();
    }
  });
  // Only Id is mandatory for an image, so [{"RepoTags":[]}] fails with a missing-field error
  // naming Id.
  require(r, id, "Id");
  image.id = std::move(*id);
  return image;
}

ContainerResult readContainer(JsonReader& r) {
  std::optional<std::string> id;
  std::optional<std::string> image;
  std::optional<std::string> imageId;
  std::optional<std::vector<std::string>> names;
  readRecord(r, "struct ContainerResult", [&](const std::string& member) {
    if (member == "Id") {
      id = readText(r);
    } else if (member == "Image") {
      image = readText(r);
    } else if (member == "ImageID") {
      imageId = readText(r);
    } else if (member == "Names") {
      names = readTexts(r);
    } else {
      r.skipValue();
    }
  });
  require(r, id, "Id");
  require(r, image, "Image");
  require(r, imageId, "ImageID");
  // Unlike an image's lists, Names has no readOptional wrapper and must be present.
  require(r, names, "Names");
  return {std::move(*id), std::move(*image), std::move(*imageId), std::move(*names)};
}

RootFs readRootFs(JsonReader& r) {
  std::optional<std::string> type;
  // Layers may be absent: {"Type":"layers"} gives an empty layer list.
  std::vector<std::string> layers;
  readRecord(r, "struct RootFs", [&](const std::string& member) {
    if (member == "Type") {
      type = readText(r);
    } else if (member == "Layers") {
      layers = readTexts(r);
    } else {
      r.skipValue();
    }
  });
  require(r, type, "Type");
  return {std::move(*type), std::move(layers)};
}

}  // namespace

tl::expected<std::vector<ImageResult>, JsonError> read_images(std::string_view text) {
  return readDocument<std::vector<ImageResult>>(text, [](JsonReader& r) { return readList(r, [&] { return readImage(r); }); });
}

tl::expected<std::vector<ContainerResult>, JsonError> read_containers(std::string_view text) {
  return readDocument<std::vector<ContainerResult>>(
      text, [](JsonReader& r) { return readList(r, [&] { return readContainer(r); }); });
}

// Both Id and RootFS are mandatory, so {"Id":"sha256:a"} fails with an error naming RootFS.
tl::expected<InspectImageResult, JsonError> read_inspect_image(std::string_view text) {
  return readDocument<InspectImageResult>(text, [](JsonReader& r) {
    std::optional<std::string> id;
    std::optional<RootFs> rootFs;
    readRecord(r, "struct InspectImageResult", [&](const std::string& member) {
      if (member == "Id") {
        id = readText(r);
      } else if (member == "RootFS") {
        rootFs = readRootFs(r);
      } else {
        r.skipValue();
      }
    });
    require(r, id, "Id");
    require(r, rootFs, "RootFS");
    return InspectImageResult{std::move(*id), std::move(*rootFs)};
  });
}

}  // namespace updater::containerruntime
