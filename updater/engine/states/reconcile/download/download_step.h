#pragma once

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "updater/engine/states/change_set.h"
#include "updater/engine/states/reconcile/update_result/update_result.h"

namespace updater::states::reconcile::download {

// One attempt at making the images of a change set available in the
// container engine. Success and failure both carry the per-module outcomes.
// Reconcile holds the step through this interface so that its tests can
// substitute one.
class DownloadStep {
 public:
  DownloadStep() = default;
  DownloadStep(const DownloadStep&) = delete;
  DownloadStep& operator=(const DownloadStep&) = delete;
  virtual ~DownloadStep() = default;

  using Outcome = tl::expected<update_result::UpdateResult, update_result::UpdateResult>;

  // The change set is copied before the first suspension point.
  virtual boost::asio::awaitable<Outcome> execute_download_state(const ChangeSet& changes) = 0;
};

}  // namespace updater::states::reconcile::download
