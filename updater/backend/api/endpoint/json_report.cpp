#include "updater/backend/api/endpoint/json_report.h"

#include "updater/backend/http_client/add_authentication_ext.h"
#include "updater/backend/http_client/send_async.h"
#include "updater/backend/http_client/status.h"
#include "updater/common/connection_log/external_connection.h"

namespace updater::api::endpoint {

boost::asio::awaitable<Result<void>> post_report(const http_client::HttpClient& client, JsonReport report,
                                                 boost::asio::thread_pool& blocking_pool) {
  http_client::Request request{"POST", report.url, {}, std::move(report.body)};
  request = http_client::AddAuthenticationExt::set_authentication(std::move(request), report.authentication);
  if (request.body) request.header("Content-Type", "application/json");
  auto response = co_await http_client::send_async(client, std::move(request), blocking_pool);
  if (report.connection_log) logging::log_external_connection(response.has_value(), report.url);
  if (!response) co_return tl::unexpected(std::move(response.error()));
  if (response->status >= 400 && response->status <= 599) {
    co_return tl::unexpected(http_client::statusError(response->status, report.url));
  }
  co_return Result<void>{};
}

}  // namespace updater::api::endpoint
