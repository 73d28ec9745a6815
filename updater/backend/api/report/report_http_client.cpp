#include "updater/backend/api/report/report_http_client.h"

#include "updater/backend/api/endpoint/endpoint_url.h"
#include "updater/backend/api/endpoint/json_report.h"
#include "updater/common/log/log.h"

namespace updater::api::report {
namespace {

constexpr const char* kTarget = "updater::api::report";

std::string updatePath(const std::string& update_id, const char* last) {
  return "/vehicle/report/update/" + endpoint::pathPiece(update_id) + last;
}

}  // namespace

ReportHttpClient::ReportHttpClient(http_client::HttpClient client, states::BackendInfo backend,
                                   std::string baseline_hash, boost::asio::thread_pool& blocking_pool)
    : client_(std::move(client)),
      backend_(std::move(backend)),
      baseline_hash_(std::move(baseline_hash)),
      blocking_pool_(blocking_pool) {}

boost::asio::awaitable<Result<void>> ReportHttpClient::report_progress(
    std::string update_id, states::reconcile::update_result::UpdateResult result) const {
  const auto json = states::reconcile::update_result::toJson(result);
  if (log::enabled(log::Level::Debug, kTarget)) {
    UPD_DEBUG(kTarget, "status response: {}", json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // Arguments of a co_await are built beforehand: GCC 12 destroys some
  // temporaries of a co_await expression twice.
  std::string target = updatePath(update_id, "/progress") + "?vin=" + endpoint::queryPiece(backend_.vin);
  std::optional<std::string> body = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto sent = co_await send(std::move(target), std::move(body));
  co_return sent;
}

boost::asio::awaitable<Result<void>> ReportHttpClient::report_completion(std::string update_id) const {
  std::string target = updatePath(update_id, "/completed") + "?vin=" + endpoint::queryPiece(backend_.vin) +
                       "&baseline=" + endpoint::queryPiece(baseline_hash_);
  std::optional<std::string> noBody;
  auto sent = co_await send(std::move(target), std::move(noBody));
  co_return sent;
}

boost::asio::awaitable<Result<void>> ReportHttpClient::send(std::string target, std::optional<std::string> body) const {
  const auto url = endpoint::resolve(backend_.base_url.borrow(), target);
  if (!url) co_return fail("Failed to build request");
  endpoint::JsonReport report{*url, std::move(body), backend_.basic_authentication, true};
  auto sent = co_await endpoint::post_report(client_, std::move(report), blocking_pool_);
  co_return sent;
}

}  // namespace updater::api::report
