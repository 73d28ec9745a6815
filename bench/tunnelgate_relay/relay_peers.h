// The proxies of the benchmark as processes of their own, each with a
// generated configuration in the run's folder, ready when returned (nullptr
// when one did not come up). They end, by process id, with their handle.
#pragma once

#include <memory>
#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace bench {

using Peer = std::unique_ptr<edge_testing::ChildProcess>;

// TCP mode with kernel splicing, forwarding to the source.
Peer start_haproxy(const edge_testing::TempDir& dir, int port, int source_port);

// On "::1", as tunnelgate; CONNECT allowed to the source's port only.
Peer start_tinyproxy(const edge_testing::TempDir& dir, int port, int source_port);

// On "::1" with fifty clients, its VI connector file granting "IOT.Bench"
// the source on "localhost", registered with the health connector at the
// address; `name` keeps the files of several instances apart.
Peer start_tunnelgate(const edge_testing::TempDir& dir, const std::string& name, int port, int source_port,
                      const std::string& health_address, const std::string& diagnostics_address,
                      const std::string& log_level);

// The CONNECT request each proxy gets for the source.
std::string connect_request(const std::string& authority, bool with_credentials);

}  // namespace bench
