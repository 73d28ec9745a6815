// One report to the update backend: a POST of an optional JSON body with the
// basic authentication of the settings. A transport failure is the HTTP
// client's error, a status 400-599 the status error; any other status is
// success and the answer's body is not read.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "updater/backend/http_client/http_client.h"
#include "updater/common/error/error.h"
#include "updater/engine/settings/settings.h"

namespace updater::api::endpoint {

struct JsonReport {
  std::string url;
  // Sent compactly with Content-Type "application/json"; absent: no body.
  std::optional<std::string> body;
  const std::optional<settings::Authentication>& authentication;
  // Whether the external-connection log line is written.
  bool connection_log = false;
};

boost::asio::awaitable<Result<void>> post_report(const http_client::HttpClient& client, JsonReport report,
                                                 boost::asio::thread_pool& blocking_pool);

}  // namespace updater::api::endpoint
