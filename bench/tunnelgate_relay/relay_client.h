// A client of one relay under test: opens a connection through it (with a
// CONNECT request for the proxies that need one) and downloads from the
// source server.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Relay {
  std::string name;
  int port = 0;
  bool ipv6 = false;            // listens on ::1 rather than 127.0.0.1
  std::string connect_request;  // empty: forwards plain TCP to the source
};

// The connection once the relay answered 200 (or at once without CONNECT);
// -1 on failure.
int open_tunnel(const Relay& relay);

// Asks the source for the bytes and receives them all.
bool download(int fd, std::uint64_t bytes);

}  // namespace bench
