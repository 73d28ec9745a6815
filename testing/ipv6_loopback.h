// A TCP connection to the IPv6 loopback address, for servers that listen on
// "::1" only.
#pragma once

namespace edge_testing {

// A blocking connection to [::1]:port; -1 on failure.
int connectToIpv6Loopback(int port);

}  // namespace edge_testing
