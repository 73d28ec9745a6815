/*
 * Posts the container validation's consistency report to the update backend: the URL comes from
 * the backend's base URL and VIN, the report is serialized as JSON, and endpoint::post_report
 * sends it with the backend's basic authentication on the blocking pool.
 */
#include "updater/backend/api/validator/consistency_http_client.h"

#include "updater/backend/api/endpoint/endpoint_url.h"
#include "updater/backend/api/endpoint/json_report.h"
#include "updater/common/log/log.h"

namespace updater::api::validator {
namespace {
constexpr const char* kTarget = "updater::api::validator";
}  // namespace

// The pool is held by reference and must outlive the client.
ConsistencyHttpClient::ConsistencyHttpClient(http_client::HttpClient client, states::BackendInfo backend,
                                             boost::asio::thread_pool& blocking_pool)
    : client_(std::move(client)), backend_(std::move(backend)), blocking_pool_(blocking_pool) {}

boost::asio::awaitable<Result<void>> ConsistencyHttpClient::report_check(
    std::string /*update_id*/, states::container_validator::ContainerCheckReport report) const {
  const auto url = endpoint::resolve(backend_.base_url.borrow(),
                                     "/vehicle/report/consistency/?vin=" + endpoint::queryPiece(backend_.vin));
  // A URL that cannot be built is reported as a failure without sending anything.
  if (!url) co_return fail("Failed to build request");
  const auto json = states::container_validator::toJson(report);
  // Checked first so the indented dump is built only when debug logging is on; replace substitutes
  // invalid UTF-8 instead of throwing.
  if (log::enabled(log::Level::Debug, kTarget)) {
    UPD_DEBUG(kTarget, "status response: {}", json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  // Built beforehand: GCC 12 destroys some temporaries of a co_await
  // expression twice.
  endpoint::JsonReport request{*url, json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                               backend_.basic_authentication, false};
  auto sent = co_await endpoint::post_report(client_, std::move(request), blocking_pool_);
  co_return sent;
}

}  // namespace updater::api::validator
