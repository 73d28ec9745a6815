// The answer to one request: status, headers as received (raw bytes) and body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updater::http_client {

struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set (with a streamed body only) when the transfer broke after the
  // answer's head had arrived: the status is known, the body is not whole.
  std::optional<std::string> read_error;

  // The first header of that name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

}  // namespace updater::http_client
