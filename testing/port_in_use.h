// Whether a loopback port can be listened on, for launchers that are given a
// port and must tell a taken one from their own server's failure.
#pragma once

namespace edge_testing {

// True when a socket already holds the TCP port on 127.0.0.1 (or on every
// address), so that a server asked to listen there would fail. A port that
// only lingers in TIME_WAIT counts as free, as it does for servers that bind
// with SO_REUSEADDR.
bool loopbackPortInUse(int port);

}  // namespace edge_testing
