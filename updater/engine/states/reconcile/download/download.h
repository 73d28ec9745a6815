// The reconciliation's first step: the images of every module the update
// keeps or brings, loaded from their registries into the container engine,
// with one outcome per module.
#pragma once

#include <string>

#include "updater/backend/downloader/oci/oci_downloader.h"
#include "updater/engine/states/reconcile/download/download_step.h"

namespace updater::states::reconcile::download {

class Download final : public DownloadStep {
 public:
  // services: the registry client, the container engine, the blocking-job
  // pool; download_dir: the setting "download_dir" of the table "http".
  Download(::downloader::oci::download::Services services, std::string download_dir);

  boost::asio::awaitable<Outcome> execute_download_state(const ChangeSet& changes) override;

  // What is loaded for a module.
  static ::downloader::oci::OciDownloadItem item_of(const Module& module);

 private:
  ::downloader::oci::download::Services services_;
  std::string download_dir_;
};

}  // namespace updater::states::reconcile::download
