// Opens a TCP connection to a host and port within a time-out, for
// SocketConnect.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vi_connector {

struct OpenedSocket {
  int resultCode = 0;  // a SocketConnectResult
  int socketFd = -1;   // connected, blocking, close-on-exec; -1 unless established
};

// Both address families; the addresses in the resolver's order, within one
// time-out for all of them.
OpenedSocket openSocket(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace vi_connector
