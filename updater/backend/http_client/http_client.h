// An HTTPS client on libcurl with one trust zone. Every request runs on a new
// connection with a full handshake (no reuse, no resumption, no ALPN,
// HTTP/1.1); libcurl's own messages are never logged. Shared by the tasks
// that use it; requests may run in parallel.
#pragma once

#include <atomic>
#include <memory>

#include "updater/backend/http_client/client_config.h"
#include "updater/backend/http_client/request.h"
#include "updater/backend/http_client/response.h"
#include "updater/common/error/error.h"

namespace updater::http_client {

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<const ClientConfig> config);

  // Runs the request on the calling thread. A transport failure (time-out,
  // TLS, connection, proxy) is an error; any HTTP status is a response. The
  // transfer stops soon after *cancelled becomes true.
  Result<Response> send(const Request& request, const std::atomic<bool>* cancelled = nullptr) const;

  const ClientConfig& config() const { return *config_; }

 private:
  std::shared_ptr<const ClientConfig> config_;
};

}  // namespace updater::http_client
