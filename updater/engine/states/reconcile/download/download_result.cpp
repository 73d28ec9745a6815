/*
 * Builds a DownloadResult from an OCI download item and gives the result its debug form and its
 * JSON form for reports. The JSON keeps the key order module, image, version, downloader, result,
 * and writes a failed result through the error's text.
 */
#include "updater/engine/states/reconcile/download/download_result.h"

#include "updater/engine/states/reconcile/update_result/step_result.h"

namespace updater::states::reconcile::download {

void errors::debugFmt(debug::DebugWriter& w, const DownloadError& error) {
  debug::DebugTuple(w, "DownloadError").field(error.text).finish();
}

DownloadResult DownloadResult::from_oci_item(const ::downloader::oci::OciDownloadItem& item,
                                             tl::expected<void, errors::DownloadError> result) {
  // The image reference comes from the item's registry, repository and repo digest, and the
  // downloader is always "oci".
  return {item.name, {item.registry, item.repository, item.repo_digest}, item.version, "oci", std::move(result)};
}

void debugFmt(debug::DebugWriter& w, const ImageRef& image) {
  debug::DebugStruct(w, "ImageRef")
      .field("registry", image.registry)
      .field("repository", image.repository)
      .field("digest", image.digest)
      .finish();
}

void debugFmt(debug::DebugWriter& w, const DownloadResult& r) {
  debug::DebugStruct(w, "DownloadResult")
      .field("module", r.module)
      .field("image", r.image)
      .field("version", r.version)
      .field("downloader", r.downloader)
      .field("result", update_result::StepResult<errors::DownloadError>{r.result})
      .finish();
}

nlohmann::ordered_json toJson(const DownloadResult& r) {
  nlohmann::ordered_json json;
  json["module"] = r.module;
  json["image"] = nlohmann::ordered_json{
      {"registry", r.image.registry}, {"repository", r.image.repository}, {"digest", r.image.digest}};
  json["version"] = r.version;
  json["downloader"] = r.downloader;
  // resultJson receives the expected value; on failure only the error's text goes into the JSON.
  json["result"] = update_result::resultJson(r.result, [](const errors::DownloadError& e) { return e.text; });
  return json;
}

}  // namespace updater::states::reconcile::download
