/*
 * Sends the current modules as one PUT and turns the reply into a result. The baseline and module
 * pairs become JSON, the URL is resolved against the backend's base URL with the VIN as a path
 * piece, and the shared HTTP client runs the request on the blocking pool. A 2xx reply succeeds.
 * Any other status fails with a message naming the status and the request id, plus the problem
 * title when the body is problem JSON.
 */
#include "updater/backend/api/current_state/current_modules_http_client.h"

#include "updater/backend/api/current_state/current_module_list_api.h"
#include "updater/backend/api/current_state/problem_json.h"
#include "updater/backend/api/endpoint/endpoint_url.h"
#include "updater/backend/encoding/utf8.h"
#include "updater/backend/http_client/send_async.h"
#include "updater/backend/http_client/status.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"

namespace updater::api::current_state {
namespace {

constexpr const char* kTarget = "updater::api::current_state";

std::string failurePrefix(const std::string& status, const std::string& requestId) {
  return "Received problem json when sending current modules with status '" + status + "' (Request ID: '" +
         requestId + "')";
}

}  // namespace

CurrentModulesHttpClient::CurrentModulesHttpClient(http_client::HttpClient client, states::BackendInfo backend,
                                                   boost::asio::thread_pool& blocking_pool)
    : client_(std::move(client)), backend_(std::move(backend)), blocking_pool_(blocking_pool) {}

boost::asio::awaitable<Result<void>> CurrentModulesHttpClient::send_current_modules(
    states::current_modules::TargetBaseline baseline, std::vector<std::pair<std::string, std::string>> modules) const {
  CurrentModuleListApi list{std::move(baseline.hash), std::move(baseline.entries), {}};
  for (auto& [name, version] : modules) list.modules.push_back({std::move(name), std::move(version)});
  const auto json = toJson(list);
  // Checked first so that the indented dump is built only when it will be logged.
  if (log::enabled(log::Level::Debug, kTarget)) {
    UPD_DEBUG(kTarget, "current modules {}", json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  const auto url =
      endpoint::resolve(backend_.base_url.borrow(), "/vehicle/devices/" + endpoint::pathPiece(backend_.vin) +
                                                        "/currentModules");
  if (!url) co_return tl::unexpected(Error("Failed to build request").context("Could not send current modules"));
  // The replace handler turns invalid UTF-8 in names or versions into replacement characters
  // instead of throwing an exception.
  http_client::Request request{"PUT", *url, {}, json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  request.header("Content-Type", "application/json");
  auto response = co_await http_client::send_async(client_, std::move(request), blocking_pool_);
  // A transport failure keeps its error and gains this context.
  if (!response) co_return tl::unexpected(std::move(response.error()).context("Could not send current modules"));

  // The client collects the whole body as bytes; reading it as text replaces
  // what is not UTF-8, so a body is always there.
  const std::string body = encoding::from_utf8_lossy(response->body);
  UPD_DEBUG(kTarget, "current state response: {}", body);

  const auto requestIdHeader = response->header("x-request-id");
  const std::string requestId =
      requestIdHeader && encoding::is_visible_ascii(*requestIdHeader) ? *requestIdHeader : std::string();
  if (response->status >= 200 && response->status <= 299) {
    UPD_INFO(kTarget, "Received ok when sending current modules (Request ID '{}')", requestId);
    co_return Result<void>{};
  }

  const std::string status = http_client::statusText(response->status);
  // The comparison is exact, so a Content-Type with parameters, such as a charset, takes the
  // generic error below.
  if (response->header("Content-Type") == std::optional<std::string>("application/problem+json")) {
    auto problem = read_problem_json(body);
    if (!problem) {
      // The parser's message becomes the cause, under a context that names the status and the
      // request id.
      co_return tl::unexpected(
          Error(problem.error().to_string()).context(failurePrefix(status, requestId) + ", but could not deserialize response body"));
    }
    co_return fail(failurePrefix(status, requestId) + ": " + debug::debugString(problem->title));
  }
  co_return fail("Received error response when sending current modules with status '" + status + "' (Request ID: '" +
                 requestId + "')");
}

}  // namespace updater::api::current_state
