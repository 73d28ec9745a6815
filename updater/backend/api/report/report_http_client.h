// Sends an update's progress and its completion to the update backend over
// the backend HTTPS client. Holds no state between calls; shared by the
// engine's tasks.
#pragma once

#include <string>

#include <boost/asio/thread_pool.hpp>

#include "updater/backend/http_client/http_client.h"
#include "updater/engine/states/backend_info.h"
#include "updater/engine/states/report/report_client.h"

namespace updater::api::report {

class ReportHttpClient final : public states::report::ReportClient {
 public:
  // baseline_hash: the same value that the update-list query carries.
  ReportHttpClient(http_client::HttpClient client, states::BackendInfo backend, std::string baseline_hash,
                   boost::asio::thread_pool& blocking_pool);

  // POST ".../update/<id>/progress?vin=<VIN>" with the result as JSON.
  boost::asio::awaitable<Result<void>> report_progress(
      std::string update_id, states::reconcile::update_result::UpdateResult result) const override;
  // POST ".../update/<id>/completed?vin=<VIN>&baseline=<hash>" without a body.
  boost::asio::awaitable<Result<void>> report_completion(std::string update_id) const override;

 private:
  boost::asio::awaitable<Result<void>> send(std::string target, std::optional<std::string> body) const;

  http_client::HttpClient client_;
  states::BackendInfo backend_;
  std::string baseline_hash_;
  boost::asio::thread_pool& blocking_pool_;
};

}  // namespace updater::api::report
