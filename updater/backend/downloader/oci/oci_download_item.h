#pragma once

#include <string>

#include "updater/engine/states/oci_credentials.h"

namespace downloader::oci {

// One image to load, filled by the engine from a module and only read by the
// downloader. name and version name the module's work directory; image is
// the only "repotags" entry of the import archive.
struct OciDownloadItem {
  std::string name;
  std::string version;
  std::string registry;
  std::string repository;
  // "sha256:" and 64 lower-case hex digits: the manifest's digest.
  std::string repo_digest;
  updater::states::OciCredentials credentials;
  std::string image;
  friend bool operator==(const OciDownloadItem&, const OciDownloadItem&) = default;
};

}  // namespace downloader::oci
