/*
 * Talks HTTP to deployd over a unix-domain socket, running each blocking exchange on a separate
 * thread pool so the awaiting coroutine is not blocked. The GET and the PUT both build a
 * UnixRequest for the same deployment resource and pass it to request. request moves the request
 * and a copy of the client into a job and runs it through run_blocking with a cancellation flag.
 * exchange turns transport failures, read errors and statuses outside 2xx into Communication
 * errors, and turns the body into UTF-8 text.
 */
#include "updater/backend/installer/local_corvane_connector.h"

#include "updater/backend/blocking/run_blocking.h"
#include "updater/backend/encoding/utf8.h"
#include "updater/backend/http_client/status.h"
#include "updater/common/log/log.h"

namespace updater::installer::corvane {
namespace {

constexpr const char* kTarget = "installer::corvane";
// The one request target for both methods, API version included as a query parameter.
constexpr const char* kResource = "/deployment/configinfo?api-version=2021-09-30-preview";

using Answer = tl::expected<std::string, errors::Error>;

Answer exchange(const unix_http::UnixSocketClient& client, const unix_http::UnixRequest& request,
                const std::atomic<bool>& cancelled) {
  // The cancellation flag from run_blocking is handed to send by address.
  auto response = client.send(request, &cancelled);
  if (!response) return tl::unexpected(errors::Error::communication(response.error().message()));
  UPD_DEBUG(kTarget, "Received status {}", http_client::statusText(response->status));
  // A read error is checked before the status, so a partly read response fails even when its
  // status is 2xx.
  if (response->read_error) {
    return tl::unexpected(errors::Error::communication("Problem reading corvane response " + *response->read_error));
  }
  // Only 200 through 299 count as success, e.g. 204 passes and 301 fails.
  if (response->status < 200 || response->status > 299) {
    return tl::unexpected(
        errors::Error::communication("Corvane returned status code " + http_client::statusText(response->status)));
  }
  // Invalid UTF-8 in the body is replaced, not refused.
  return encoding::from_utf8_lossy(response->body);
}

}  // namespace

LocalCorvaneConnector::LocalCorvaneConnector(std::string socket_path, boost::asio::thread_pool& blocking_pool)
    : client_(std::move(socket_path)), blocking_pool_(blocking_pool) {}

std::string LocalCorvaneConnector::deployment_uri(const std::string& /*socket_path*/) {
  // The socket is named by the connection alone; the target is the resource.
  return kResource;
}

boost::asio::awaitable<Answer> LocalCorvaneConnector::get_installed_modules_deployment() const {
  UPD_DEBUG(kTarget, "Get {}", kResource);
  unix_http::UnixRequest request;
  request.target = deployment_uri(client_.socket_path());
  auto answer = co_await this->request(std::move(request));
  co_return answer;
}

boost::asio::awaitable<tl::expected<void, errors::Error>> LocalCorvaneConnector::set_installed_modules_deployment(
    std::string document) const {
  UPD_DEBUG(kTarget, "PUT {}", kResource);
  unix_http::UnixRequest request;
  request.method = "PUT";
  request.target = deployment_uri(client_.socket_path());
  request.body = std::move(document);
  auto answer = co_await this->request(std::move(request));
  // The PUT's response body is dropped; only success or failure is passed on.
  if (!answer) co_return tl::unexpected(std::move(answer.error()));
  co_return tl::expected<void, errors::Error>{};
}

boost::asio::awaitable<Answer> LocalCorvaneConnector::request(unix_http::UnixRequest request) const {
  // The job captures its own copy of client_ and owns the request, so both stay valid on the pool
  // thread while this coroutine is suspended.
  auto job = [client = client_, request = std::move(request)](const std::atomic<bool>& cancelled) {
    return exchange(client, request, cancelled);
  };
  auto answer = co_await blocking::run_blocking<Answer>(blocking_pool_, std::move(job));
  if (!answer) {
    // A failure of the blocking run is reported as a Communication error carrying its text.
    co_return tl::unexpected(errors::Error::communication("Request to corvane failed: " + answer.error().to_string()));
  }
  co_return answer;
}

}  // namespace updater::installer::corvane
