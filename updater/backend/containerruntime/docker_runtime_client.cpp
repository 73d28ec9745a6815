/*
 * Implements the container runtime interface by turning each call into one request on the engine's
 * API, sent through the shared connector under a fixed version prefix. Each answer goes to
 * handle_response, which judges it by status and streamed errors. Calls that return data then
 * decode the body with the records readers, and parsed turns a decoding failure into an
 * errors::Error that names the operation. create_docker_client checks the address and builds a
 * unix-socket connector. label_filter builds the percent-encoded filter that list_containers
 * appends to its query.
 */
#include "updater/backend/containerruntime/docker_runtime_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "updater/backend/containerruntime/handle_response.h"
#include "updater/backend/containerruntime/local_docker_connector.h"
#include "updater/backend/encoding/utf8.h"
#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"

namespace updater::containerruntime::docker {
namespace {

constexpr const char* kTarget = "containerruntime::docker";
// Every request target starts with this prefix, so changing it changes the path of every call at
// once.
constexpr const char* kVersion = "/v3.0.0";

using containerruntimeclient::handle_response;
using containerruntimeclient::handle_response_without_body;

template <typename T>
tl::expected<T, errors::Error> parsed(tl::expected<T, api::updatelist::JsonError> value, const std::string& label) {
  if (!value) return tl::unexpected(errors::Error{"Error parsing body (" + label + "): \n" + value.error().to_string()});
  return std::move(*value);
}

}  // namespace

DockerRuntimeClient::DockerRuntimeClient(std::shared_ptr<const ContainerRuntimeConnector> connector)
    : connector_(std::move(connector)) {}

RuntimeResult<std::vector<ImageResult>> DockerRuntimeClient::list_images() const {
  const std::string label = "list images";
  auto answer = co_await connector_->request_with_get(std::string(kVersion) + "/images/json", std::nullopt);
  auto body = handle_response(answer, label);
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return parsed(read_images(*body), label);
}

RuntimeResult<void> DockerRuntimeClient::import_image(std::string path) const {
  // The archive is opened before any request, so a missing or unreadable file fails with the errno
  // text and the engine is never contacted.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    co_return tl::unexpected(errors::Error{"Error reading tar file '" + encoding::from_utf8_lossy(path) +
                                           "' for import: " + std::strerror(errno)});
  }
  // From here the deleter owns the descriptor and closes it once, when the last copy is dropped:
  // this one or the one the connector's job still holds.
  StreamBody body{std::shared_ptr<const int>(new int(fd), [](const int* held) {
    ::close(*held);
    delete held;
  })};
  // The raw path goes into the label, which handle_response uses only in its log lines.
  const std::string label = "import image " + path;
  std::optional<StreamBody> stream = std::move(body);
  auto answer = co_await connector_->request_with_post(std::string(kVersion) + "/images/load", std::move(stream),
                                                       std::nullopt);
  co_return handle_response_without_body(answer, label);
}

RuntimeResult<InspectImageResult> DockerRuntimeClient::inspect_image(std::string id) const {
  const std::string label = "inspect image " + id;
  auto answer = co_await connector_->request_with_get(std::string(kVersion) + "/images/" + id + "/json", std::nullopt);
  auto body = handle_response(answer, label);
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return parsed(read_inspect_image(*body), label);
}

RuntimeResult<std::vector<ContainerResult>> DockerRuntimeClient::list_containers(std::optional<std::string> label,
                                                                                 bool all) const {
  const std::string name = "list containers";
  std::string path = std::string(kVersion) + "/containers/json?all=" + (all ? "true" : "false");
  // The filter is appended only when a label is given; percent-encoding keeps characters such as
  // '=' and ':' in the label from being read as query syntax.
  if (label) path += "&filters=" + label_filter(*label);
  auto answer = co_await connector_->request_with_get(std::move(path), std::nullopt);
  auto body = handle_response(answer, name);
  if (!body) co_return tl::unexpected(std::move(body.error()));
  co_return parsed(read_containers(*body), name);
}

RuntimeResult<void> DockerRuntimeClient::remove_container(std::string id, bool force) const {
  const std::string label = "remove container " + id;
  auto answer = co_await connector_->request_with_delete(std::string(kVersion) + "/containers/" + id +
                                                         "?force=" + (force ? "true" : "false"));
  co_return handle_response_without_body(answer, label, 204);
}

RuntimeResult<void> DockerRuntimeClient::delete_unused_images() const {
  // Uses the libpod prune path with all=true; the podman test expects no images to remain once the
  // containers are gone.
  auto answer = co_await connector_->request_with_post(std::string(kVersion) + "/libpod/images/prune?all=true",
                                                       std::nullopt, std::nullopt);
  co_return handle_response_without_body(answer, "delete unused images");
}

RuntimeResult<void> DockerRuntimeClient::delete_unreferenced_volumes() const {
  auto answer =
      co_await connector_->request_with_post(std::string(kVersion) + "/volumes/prune", std::nullopt, std::nullopt);
  co_return handle_response_without_body(answer, "delete unreferenced volumes");
}

tl::expected<std::shared_ptr<DockerRuntimeClient>, std::string> create_docker_client(
    const std::string& address, boost::asio::thread_pool& blocking_pool) {
  // Logs and both error texts use only this shown form of the address.
  const std::string shown = updater::url::shown(address);
  UPD_DEBUG(kTarget, "create_docker_client {}", shown);
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    const auto at = address.find("://", start);
    parts.push_back(address.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 3;
  }
  if (parts.size() != 2) return tl::unexpected("The address is invalid. Was '" + shown + "'");
  if (parts[0] != "unix") {
    return tl::unexpected("The protocol is not supported. Must start with unix://. Was '" + shown + "'");
  }
  // Everything after the separator is taken as the socket path; each exchange then runs on the
  // given blocking pool.
  auto connector = std::make_shared<const containerruntimeconnector::LocalDockerConnector>(parts[1], blocking_pool);
  return std::make_shared<DockerRuntimeClient>(std::move(connector));
}

std::string label_filter(const std::string& label) {
  // For "a=b:c" the filter is {"label":["a=b:c"]}, encoded as
  // %7B%22label%22%3A%5B%22a%3Db%3Ac%22%5D%7D.
  const std::string filter = "{\"label\":[\"" + label + "\"]}";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : filter) {
    // Cast to unsigned so that bytes above 0x7F split into high and low nibbles that both index
    // kHex within range.
    const auto byte = static_cast<unsigned char>(c);
    // Only RFC 3986 unreserved characters stay as they are; any other byte becomes %XX in
    // upper-case hex, e.g. '{' (0x7B) becomes %7B.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace updater::containerruntime::docker
