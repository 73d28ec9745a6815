// A TCP connection to the IPv6 loopback address, for servers that listen on
// "::1" only.
#pragma once

namespace edge_testing {

// A blocking connection to [::1]:port; -1 on failure. A receive buffer size
// above 0 is set before the connection is made, so that the window the peer
// sees stays that small.
int connectToIpv6Loopback(int port, int receiveBuffer = 0);

}  // namespace edge_testing
