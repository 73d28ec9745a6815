/*
 * Turns a change set into the download of one OCI item per module that is added, kept or updated,
 * passes all items to oci_download in one call and maps the outcome to an UpdateResult. A failure
 * of the whole call gives an unexpected result with overall_error set and no per-module results.
 * Otherwise each item gets its DownloadResult, and a single failed item makes the outcome
 * unexpected while it still carries every module's result.
 */
#include "updater/engine/states/reconcile/download/download.h"

#include <vector>

#include "updater/backend/downloader/oci/oci_download.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"

namespace updater::states::reconcile::download {
namespace {

constexpr const char* kTarget = "updater::states::reconcile::download";

using update_result::UpdateResult;

}  // namespace

Download::Download(::downloader::oci::download::Services services, std::string download_dir)
    : services_(std::move(services)), download_dir_(std::move(download_dir)) {}

::downloader::oci::OciDownloadItem Download::item_of(const Module& module) {
  // The item takes the module's name, version, registry, repository, digest, credentials and the
  // reference under which the image is imported.
  const auto& ref = module.download_ref;
  return {module.name,          module.version,         ref.image_ref.registry, ref.image_ref.repository,
          ref.image_ref.repo_digest, ref.credentials, module.import_image_ref};
}

boost::asio::awaitable<DownloadStep::Outcome> Download::execute_download_state(const ChangeSet& changesIn) {
  // Copied before the first co_await, so the caller's change set may go once the coroutine has
  // started.
  const ChangeSet changes = changesIn;
  UpdateResult result;
  std::vector<::downloader::oci::OciDownloadItem> items;
  // Removed modules give no item; a change set of removals alone downloads nothing and succeeds
  // with no results.
  for (const auto& change : changes.changes) {
    if (const auto* add = change.get<ChangeType::Add>()) {
      items.push_back(item_of(add->module));
    } else if (const auto* unchanged = change.get<ChangeType::Unchanged>()) {
      items.push_back(item_of(unchanged->module));
    } else if (const auto* update = change.get<ChangeType::Update>()) {
      // An update downloads the module it goes to, not the one it replaces.
      items.push_back(item_of(update->to));
    }
  }
  UPD_DEBUG(kTarget, "Downloading oci modules with custom downloader");
  auto downloaded = co_await ::downloader::oci::oci_download(items, download_dir_, services_);
  if (!downloaded) {
    result.overall_error = "Download failed: " + downloaded.error().chain();
    UPD_ERROR(kTarget, "{}", result.overall_error);
    co_return tl::unexpected(std::move(result));
  }
  bool failed = false;
  // One result per downloaded item; failures are kept beside successes and only decide the outcome
  // afterwards.
  for (const auto& [item, outcome] : *downloaded) {
    tl::expected<void, errors::DownloadError> entry;
    if (!outcome) {
      entry = tl::unexpected(errors::DownloadError{outcome.error().display()});
      failed = true;
    }
    result.download_result.push_back(DownloadResult::from_oci_item(item, std::move(entry)));
  }
  UPD_DEBUG(kTarget, "Finished module download");
  if (failed) {
    UPD_ERROR(kTarget, "Downloads failed {}", debug::debugString(result));
    co_return tl::unexpected(std::move(result));
  }
  co_return result;
}

}  // namespace updater::states::reconcile::download
