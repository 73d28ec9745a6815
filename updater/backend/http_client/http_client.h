// An HTTPS client on libcurl with one trust zone. Every request runs on a new
// connection with a full handshake (no reuse, no resumption, no ALPN,
// HTTP/1.1); libcurl's own messages are never logged. Shared by the tasks
// that use it; requests may run in parallel.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "updater/backend/http_client/client_config.h"
#include "updater/backend/http_client/request.h"
#include "updater/backend/http_client/response.h"
#include "updater/common/error/error.h"

namespace updater::http_client {

// Receives a streamed answer: its head once (before the first chunk, or at
// the end for an empty body), then each chunk of the body. Returning false
// aborts the transfer.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool head(const Response& head) = 0;
  virtual bool chunk(std::string_view bytes) = 0;
};

class HttpClient {
 public:
  explicit HttpClient(std::shared_ptr<const ClientConfig> config);

  // Runs the request on the calling thread. A transport failure (time-out,
  // TLS, connection, proxy) is an error; any HTTP status is a response. The
  // transfer stops soon after *cancelled becomes true.
  Result<Response> send(const Request& request, const std::atomic<bool>* cancelled = nullptr) const;
  // As send, with the body handed to the sink instead of collected. A break
  // after the head is no error: the response carries read_error.
  Result<Response> send(const Request& request, BodySink& sink, const std::atomic<bool>* cancelled = nullptr) const;

  const ClientConfig& config() const { return *config_; }

 private:
  Result<Response> perform(const Request& request, BodySink* sink, const std::atomic<bool>* cancelled) const;

  std::shared_ptr<const ClientConfig> config_;
};

}  // namespace updater::http_client
