/*
 * Runs a batch of image downloads. oci_download creates the oci directory, runs download_image for
 * each item in turn and gathers per-item results. It then removes every directory entry not marked
 * to be kept. download_image validates the item's name, version and repository digest before any
 * file system work, and prepares the module directory and its build subdirectory. It lets an
 * OCIDownloader assemble the image archive and hands that archive to the container runtime's
 * import. A per-item failure is recorded and the loop goes on; only failures of the oci directory
 * itself end the whole call.
 */
#include "updater/backend/downloader/oci/oci_download.h"

#include <set>
#include <system_error>

#include "updater/backend/downloader/oci/download_helpers.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"
#include "updater/common/module_name/module_name.h"

namespace downloader::oci {
namespace {

constexpr const char* kTarget = "downloader::oci";

using errors::Error;

// Log form of an item result, for example "Ok(())" on success.
std::string resultText(const ItemResult& result) {
  if (result) return "Ok(())";
  return "Err(" + updater::debug::debugString(result.error()) + ")";
}

// Removes every entry of the oci directory except the kept ones: a link as
// the link, anything else with everything below it.
tl::expected<void, Error> cleanUp(const std::filesystem::path& ociDir, const std::set<std::filesystem::path>& kept) {
  std::error_code ec;
  std::vector<std::filesystem::path> entries;
  // Entries are gathered first because removing while a directory_iterator is active leaves its
  // further results unspecified.
  for (std::filesystem::directory_iterator it(ociDir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return tl::unexpected(Error::write("cannot read " + ociDir.string() + ": " + ec.message()));
  for (const auto& path : entries) {
    // Compared as whole paths: both sides are built from the same ociDir, so format_module_dir's
    // result matches the iterated entry.
    if (kept.contains(path)) {
      UPD_INFO(kTarget, "dir '{}' is kept", path.string());
      continue;
    }
    UPD_INFO(kTarget, "dir '{}' is imported successfully and will be deleted", path.string());
    // remove_all removes a link itself and a plain file as a file.
    std::filesystem::remove_all(path, ec);
    if (ec) return tl::unexpected(Error::write("cannot remove " + path.string() + ": " + ec.message()));
  }
  return {};
}

}  // namespace

std::filesystem::path oci_directory(const std::string& download_dir) { return download_dir + "/oci"; }

std::filesystem::path format_module_dir(const std::filesystem::path& base, const OciDownloadItem& item) {
  return base / (item.name + "_" + item.version);
}

boost::asio::awaitable<tl::expected<ItemResults, Error>> oci_download(const std::vector<OciDownloadItem>& itemsIn,
                                                                     const std::string& downloadDirIn,
                                                                     const download::Services& servicesIn) {
  // The parameters are references; these copies keep the inputs alive across co_await, after which
  // the caller's objects may already be gone.
  const std::vector<OciDownloadItem> items = itemsIn;
  const std::string downloadDir = downloadDirIn;
  const download::Services services = servicesIn;
  // An empty list returns before the oci directory is created or cleaned.
  if (items.empty()) {
    UPD_DEBUG(kTarget, "Nothing to do");
    co_return ItemResults{};
  }
  const std::filesystem::path ociDir = oci_directory(downloadDir);
  UPD_DEBUG(kTarget, "Create oci directory {}", updater::debug::debugString(ociDir.string()));
  std::error_code ec;
  std::filesystem::create_directories(ociDir, ec);
  if (ec) co_return tl::unexpected(Error::write("cannot create " + ociDir.string() + ": " + ec.message()));

  ItemResults results;
  std::set<std::filesystem::path> kept;
  for (const auto& item : items) {
    // Items run one after another; a failed item does not stop the rest.
    auto result = co_await download_image(item, ociDir, services);
    UPD_DEBUG(kTarget, "{}", resultText(result));
    // Only failures whose error asks for it keep the module directory for a later resume;
    // directories of successful items are removed with everything else.
    if (!result && result.error().keepsDirectory()) kept.insert(format_module_dir(ociDir, item));
    results.emplace_back(item, std::move(result));
  }
  // Cleaning also removes entries that belong to no item of this call.
  if (auto cleaned = cleanUp(ociDir, kept); !cleaned) co_return tl::unexpected(cleaned.error());
  co_return results;
}

boost::asio::awaitable<ItemResult> download_image(const OciDownloadItem& itemIn, const std::filesystem::path& ociDirIn,
                                                  const download::Services& servicesIn) {
  // Copies for the same reason as in oci_download: the references may dangle after the first
  // suspension.
  const OciDownloadItem item = itemIn;
  const std::filesystem::path ociDir = ociDirIn;
  const download::Services services = servicesIn;
  // Checked before anything is made: the name and the version become a path
  // (one entry of the oci directory), the digest a URL and the anchor of
  // every later check.
  if (const auto refusal = updater::module_name::refusal(item.name, item.version)) {
    co_return tl::unexpected(Error::write(*refusal));
  }
  if (!download::is_sha256_digest(item.repo_digest)) {
    co_return tl::unexpected(
        Error::hash("repo digest is not a sha256 digest: " + updater::debug::debugString(item.repo_digest)));
  }
  const auto moduleDir = format_module_dir(ociDir, item);
  std::error_code ec;
  // symlink_status does not follow links, so a link at the module path counts as existing and is
  // not created over.
  if (!std::filesystem::exists(std::filesystem::symlink_status(moduleDir, ec))) {
    UPD_DEBUG(kTarget, "Create directory {}", moduleDir.string());
    std::filesystem::create_directories(moduleDir, ec);
    if (ec) co_return tl::unexpected(Error::write("cannot create " + moduleDir.string() + ": " + ec.message()));
  } else {
    UPD_DEBUG(kTarget, "Directory '{}' for module exists. Will resume", moduleDir.string());
  }
  // Created on resume too, in case an earlier run stopped before the build directory existed.
  std::filesystem::create_directories(moduleDir / "build", ec);
  if (ec) co_return tl::unexpected(Error::write("cannot create " + (moduleDir / "build").string() + ": " + ec.message()));

  download::OCIDownloader downloader(item, moduleDir, services);
  auto loaded = co_await downloader.load_oci_image();
  // Loader errors pass through unchanged, so their keepsDirectory decision reaches oci_download.
  if (!loaded) co_return loaded;
  const std::string archive = downloader.image_file().string();
  auto imported = co_await services.runtime->import_image(archive);
  // Import failures become docker errors carrying the runtime's text.
  if (!imported) co_return tl::unexpected(Error::docker(imported.error().text));
  co_return ItemResult{};
}

}  // namespace downloader::oci
