/*
 * Declares DownloadRef, the image reference and OCI credentials that a module is downloaded by,
 * with member-wise equality, a debug form and a hash.
 */
#pragma once

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/oci_credentials.h"
#include "updater/engine/states/repo_image_ref.h"

namespace updater::states {

// What to download for a module.
struct DownloadRef {
  RepoImageRef image_ref;
  OciCredentials credentials;

  friend bool operator==(const DownloadRef&, const DownloadRef&) = default;
};

void debugFmt(debug::DebugWriter& w, const DownloadRef& ref);
std::size_t hashValue(const DownloadRef& ref) noexcept;

}  // namespace updater::states
