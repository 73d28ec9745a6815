/*
 * Routes GET, POST and DELETE through one private request routine. It builds a unix_http request
 * and passes the blocking exchange to the thread pool through run_blocking. exchange runs on a
 * pool thread: it lends the streamed file's descriptor to the request and logs each received chunk
 * at trace level. It then turns the response into an EngineAnswer, or into the transport error's
 * message.
 */
#include "updater/backend/containerruntime/local_docker_connector.h"

#include "updater/backend/blocking/run_blocking.h"
#include "updater/backend/encoding/utf8.h"
#include "updater/backend/http_client/status.h"
#include "updater/common/log/log.h"

namespace updater::containerruntime::docker::containerruntimeconnector {
namespace {

constexpr const char* kTarget = "containerruntime::docker::containerruntimeconnector";

RequestResult exchange(const unix_http::UnixSocketClient& client, unix_http::UnixRequest request,
                       const std::optional<StreamBody>& body, const std::atomic<bool>& cancelled) {
  // Only the descriptor number is lent; the job's StreamBody copy keeps it open until the exchange
  // returns.
  if (body) request.upload_fd = *body->fd;
  request.on_chunk = [](std::string_view chunk) {
    UPD_TRACE(kTarget, "received chunk : {}", encoding::from_utf8_lossy(chunk));
  };
  auto response = client.send(request, &cancelled);
  // Only a transport failure is an error here; an answer with any status is returned and judged
  // later by handle_response.
  if (!response) return tl::unexpected(response.error().message());
  UPD_DEBUG(kTarget, "Returned status {}", http_client::statusText(response->status));
  // A read error is only logged, and whatever body was read still goes back as an answer with its
  // status.
  if (response->read_error) UPD_ERROR(kTarget, "Problem reading response {}", *response->read_error);
  // Collected as bytes and decoded once: a chunk boundary may split a
  // multi-byte character.
  return EngineAnswer{response->status, encoding::from_utf8_lossy(response->body)};
}

}  // namespace

LocalDockerConnector::LocalDockerConnector(std::string socket_path, boost::asio::thread_pool& blocking_pool)
    : client_(std::move(socket_path)), blocking_pool_(blocking_pool) {}

boost::asio::awaitable<RequestResult> LocalDockerConnector::request_with_get(
    std::string path, std::optional<std::string> registry_auth) const {
  auto result = co_await request("GET", std::move(path), std::nullopt, std::move(registry_auth));
  co_return result;
}

boost::asio::awaitable<RequestResult> LocalDockerConnector::request_with_post(
    std::string path, std::optional<StreamBody> body, std::optional<std::string> registry_auth) const {
  auto result = co_await request("POST", std::move(path), std::move(body), std::move(registry_auth));
  co_return result;
}

boost::asio::awaitable<RequestResult> LocalDockerConnector::request_with_delete(std::string path) const {
  auto result = co_await request("DELETE", std::move(path), std::nullopt, std::nullopt);
  co_return result;
}

boost::asio::awaitable<RequestResult> LocalDockerConnector::request(std::string method, std::string path,
                                                                    std::optional<StreamBody> body,
                                                                    std::optional<std::string> registry_auth) const {
  UPD_DEBUG(kTarget, "{} {}", method, path);
  unix_http::UnixRequest request;
  request.method = std::move(method);
  request.target = std::move(path);
  // A POST without a stream sends an empty body (Content-Length 0).
  if (request.method == "POST" && !body) request.body = std::string();
  if (registry_auth) request.headers.push_back("X-Registry-Auth: " + *registry_auth);
  // The job owns copies of the client and request and owns the body, so it does not depend on this
  // coroutine frame. run_blocking calls it with the cancel flag that send watches.
  auto job = [client = client_, request = std::move(request), body = std::move(body)](const std::atomic<bool>& cancelled) {
    return exchange(client, request, body, cancelled);
  };
  auto result = co_await blocking::run_blocking<RequestResult>(blocking_pool_, std::move(job));
  co_return result;
}

}  // namespace updater::containerruntime::docker::containerruntimeconnector
