// The images of one update, one after the other, into the container engine.
// Work directories live under "<download dir>/oci/<name>_<version>"; a
// directory survives a call only when its image failed in a way worth
// resuming, everything else in the oci directory is removed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/backend/downloader/errors/error.h"
#include "updater/backend/downloader/oci/oci_download_item.h"
#include "updater/backend/downloader/oci/oci_downloader.h"

namespace downloader::oci {

using ItemResult = tl::expected<void, errors::Error>;
using ItemResults = std::vector<std::pair<OciDownloadItem, ItemResult>>;

// The download directory's text followed by "/oci".
std::filesystem::path oci_directory(const std::string& download_dir);

// base joined with name + "_" + version.
std::filesystem::path format_module_dir(const std::filesystem::path& base, const OciDownloadItem& item);

// The (item, result) pairs in item order, or one error for the whole call
// (the oci directory cannot be made, read or cleaned).
boost::asio::awaitable<tl::expected<ItemResults, errors::Error>> oci_download(const std::vector<OciDownloadItem>& items,
                                                                             const std::string& download_dir,
                                                                             const download::Services& services);

// One item, including the import.
boost::asio::awaitable<ItemResult> download_image(const OciDownloadItem& item, const std::filesystem::path& oci_dir,
                                                  const download::Services& services);

}  // namespace downloader::oci
