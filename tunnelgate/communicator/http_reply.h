// The status replies of the proxy, by code.
#pragma once

namespace tunnel_gate {

enum class Http_reply : int {
  ok = 1,
  too_many_clients = 2,
  bad_request = 3,
  proxy_authentication_required = 4,
  unauthorized = 5,
  internal_server_error = 6,
  request_timeout = 7,
};

}  // namespace tunnel_gate
