// Packs a build directory into the image archive the container engine loads:
// a GNU tar of the directory under the name "." ("./", then "./<path>"),
// every directory before its content, modes and times as on disk, symbolic
// links followed (a linked layer is stored as a full copy).
#pragma once

#include <filesystem>

#include <tl/expected.hpp>

#include "updater/backend/downloader/errors/error.h"

namespace downloader::oci::download {

// Creates or empties the archive (mode 0666 before the umask); WriteError on
// any failure.
tl::expected<void, errors::Error> write_image_archive(const std::filesystem::path& build_dir,
                                                      const std::filesystem::path& archive);

}  // namespace downloader::oci::download
