// In-process controls of the stand-in's SocketConnect for tests, per
// (operation id, host, port) triple. A script applies to every connector of
// the process until it is cleared.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vi_connector::testing {

struct SocketScript {
  // Answered in place of the session check, the file and the connect; the
  // descriptor goes to the caller as it stands.
  std::optional<int> resultCode;
  int socketFd = -1;
  // Waited before answering.
  std::chrono::milliseconds delay{0};
  // The call waits until ReleaseHeldSockets.
  bool holdUntilReleased = false;
};

void ScriptSocket(const std::string& operationId, const std::string& host, std::uint16_t port,
                  const SocketScript& script);
void ClearSocketScripts();
// Lets every held call go on; later calls are held again while their script
// says so.
void ReleaseHeldSockets();
// SocketConnect calls that have begun and not yet answered, on every connector.
std::size_t SocketConnectsInProgress();

}  // namespace vi_connector::testing
