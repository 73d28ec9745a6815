// The proxy's own host name: the listening socket binds only its addresses
// and the address helpers report it. From TG_LISTEN_HOST, "::1" without it.
// (Not "localhost": with IPv6-only hints it may resolve to nothing.)
#pragma once

#include <string>

namespace tunnel_gate {

std::string listen_host_from_environment();

}  // namespace tunnel_gate
