// GCC 12 reports the optional update id inside the error variant as maybe
// uninitialised when it is moved (a known false positive at -O2).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "updater/backend/api/deployments/manifest_http_client.h"

#include "updater/backend/api/deployments/mapping.h"
#include "updater/backend/api/endpoint/endpoint_url.h"
#include "updater/backend/api/deployments/parse_deployments.h"
#include "updater/backend/encoding/utf8.h"
#include "updater/backend/http_client/add_authentication_ext.h"
#include "updater/backend/http_client/send_async.h"
#include "updater/common/connection_log/external_connection.h"
#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"

namespace updater::api::deployments {
namespace {

constexpr const char* kTarget = "updater::api::deployments";

using states::check::GetDeploymentsError;

}  // namespace

ManifestHttpClient::ManifestHttpClient(runtime::WatchReceiver<url::Url> base_url, std::string manifest_path,
                                       std::optional<settings::Authentication> authentication,
                                       http_client::HttpClient client, std::vector<std::uint8_t> root_certificate,
                                       bool insecure, boost::asio::thread_pool& blocking_pool)
    : base_url_(std::move(base_url)),
      manifest_path_(std::move(manifest_path)),
      authentication_(std::move(authentication)),
      client_(std::move(client)),
      root_certificate_(std::move(root_certificate)),
      insecure_(insecure),
      blocking_pool_(blocking_pool) {}

// Fetches the manifest and maps it to a desired state. Each failure comes back as a
// GetDeploymentsError: Other for errors, NotModified for a 304.
boost::asio::awaitable<tl::expected<states::DesiredState, GetDeploymentsError>> ManifestHttpClient::get_manifest(
    std::optional<std::string> e_tag) const {
  // A base URL and path that cannot be resolved fail before any request is made.
  const auto url = endpoint::resolve(base_url_.borrow(), manifest_path_);
  if (!url) co_return tl::unexpected(GetDeploymentsError::Other{Error("Failed to build request")});
  http_client::Request request{"GET", *url, {}, {}};
  request = http_client::AddAuthenticationExt::set_authentication(std::move(request), authentication_);
  // With an e-tag from an earlier fetch, an unchanged manifest can come back as a 304, which is
  // handled below.
  if (e_tag) request.header("If-None-Match", *e_tag);

  UPD_INFO(kTarget, "Loading update manifest from server: {}", url::shown(*url));
  auto response = co_await http_client::send_async(client_, std::move(request), blocking_pool_);
  // Logged before the result is checked, so failed connections are recorded too.
  logging::log_external_connection(response.has_value(), *url);
  if (!response) co_return tl::unexpected(GetDeploymentsError::Other{response.error()});
  if (response->status == 304) co_return tl::unexpected(GetDeploymentsError::NotModified{});

  // The body is read as lossy UTF-8; the content type, ETag and update id are optional headers.
  SimpleResponse simple{response->status, response->header("Content-Type"),
                        encoding::from_utf8_lossy(response->body), response->header("ETag"),
                        response->header("X-UPDATE-ID")};
  // Refused before parsing, so a content type with control or non-ASCII bytes never reaches
  // parse_deployments or the debug log below.
  if (simple.content_type && !encoding::is_visible_ascii(*simple.content_type)) {
    co_return tl::unexpected(GetDeploymentsError::Other{
        Error("Response content-type does not contain ASCII: " + debug::debugString(*simple.content_type))});
  }
  // Parsing uses the root certificate and the insecure flag, and its GetDeploymentsError passes
  // through unchanged.
  auto parsed = parse_deployments(simple, root_certificate_, insecure_);
  if (!parsed) co_return tl::unexpected(std::move(parsed.error()));
  UPD_DEBUG(kTarget, "Received modules with content-type {}: {}", simple.content_type.value_or(""),
            debug::debugString(parsed->list.modules));

  // Checked only after a successful parse, so a parse error takes precedence over a bad ETag.
  if (simple.e_tag && !encoding::is_valid_utf8(*simple.e_tag)) {
    co_return tl::unexpected(GetDeploymentsError::Other{Error("invalid Etag returned in response")});
  }
  states::DesiredState state;
  // Modules keep the manifest's order.
  for (const auto& module : parsed->list.modules) state.modules.push_back(mapping::to_module(module));
  // No update id from parsing gives an empty string, while the ETag stays optional.
  state.update_id = parsed->update_id.value_or("");
  state.e_tag = simple.e_tag;
  co_return state;
}

}  // namespace updater::api::deployments
