#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "updater/backend/downloader/oci/oci_download_item.h"
#include "updater/common/debug/debug_writer.h"

namespace updater::states::reconcile::download {

struct ImageRef {
  std::string registry;
  std::string repository;
  std::string digest;
  friend bool operator==(const ImageRef&, const ImageRef&) = default;
};

namespace errors {
// The display form of the downloader's error for one module.
struct DownloadError {
  std::string text;
  friend bool operator==(const DownloadError&, const DownloadError&) = default;
};
void debugFmt(debug::DebugWriter& w, const DownloadError& error);
}  // namespace errors

// The outcome of loading one module's image.
struct DownloadResult {
  std::string module;
  ImageRef image;
  std::string version;
  std::string downloader = "oci";
  tl::expected<void, errors::DownloadError> result;
  friend bool operator==(const DownloadResult&, const DownloadResult&) = default;

  // The result of loading one item's image.
  static DownloadResult from_oci_item(const ::downloader::oci::OciDownloadItem& item,
                                      tl::expected<void, errors::DownloadError> result);
};

void debugFmt(debug::DebugWriter& w, const ImageRef& image);
void debugFmt(debug::DebugWriter& w, const DownloadResult& result);
nlohmann::ordered_json toJson(const DownloadResult& result);

}  // namespace updater::states::reconcile::download
