// What the update's reports need: its progress (a failed attempt's result)
// and its completion.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/states/reconcile/update_result/update_result.h"

namespace updater::states::report {

class ReportClient {
 public:
  virtual ~ReportClient() = default;
  virtual boost::asio::awaitable<Result<void>> report_progress(std::string update_id,
                                                               reconcile::update_result::UpdateResult result) const = 0;
  virtual boost::asio::awaitable<Result<void>> report_completion(std::string update_id) const = 0;
};

}  // namespace updater::states::report
