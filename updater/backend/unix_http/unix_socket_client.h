// HTTP/1.1 over a unix-domain socket on libcurl, for the local daemons
// (deployd, the container engine). It adds no header of its own: libcurl's
// default Accept and Expect are removed, only Host stays (HTTP/1.1 needs it).
// Runs on the calling thread; one new connection per request.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/common/error/error.h"

namespace updater::unix_http {

struct UnixRequest {
  std::string method = "GET";
  // Path and query, for example "/deployment/configinfo?api-version=1".
  std::string target;
  // Sent with its length known (Content-Length), without a Content-Type.
  std::optional<std::string> body;
  // Instead of body: the bytes of this open file, streamed in chunks of at
  // most 65,536 bytes with chunked transfer (length not declared). A read
  // error ends the stream and fails the exchange. Not closed here.
  int upload_fd = -1;
  // Extra header lines ("Name: value"), exactly these.
  std::vector<std::string> headers;
  // Called with each chunk of the answer's body as it arrives.
  std::function<void(std::string_view)> on_chunk;
};

struct UnixResponse {
  long status = 0;
  std::string body;
  // Set when the transfer broke after the answer's head had arrived: the
  // status is known, the body is not whole.
  std::optional<std::string> read_error;
};

class UnixSocketClient {
 public:
  explicit UnixSocketClient(std::string socket_path);

  const std::string& socket_path() const { return socket_path_; }
  // "http://localhost" + target: the socket alone names the peer.
  std::string url(const std::string& target) const;

  // A failure before the answer's head (no socket, refused, broken) is an
  // error; after it, the response carries read_error.
  Result<UnixResponse> send(const UnixRequest& request, const std::atomic<bool>* cancelled = nullptr) const;

 private:
  std::string socket_path_;
};

}  // namespace updater::unix_http
