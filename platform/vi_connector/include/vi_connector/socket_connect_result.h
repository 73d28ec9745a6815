// Result codes of SocketConnect.
#pragma once

namespace vi_connector {

// SocketConnect answers one of these codes. socketFd holds a descriptor only with
// SocketConnectEstablished; with any other code it is -1.
enum SocketConnectResult : int {
  SocketConnectEstablished = 0,
  SocketConnectNotStarted = 1,
  SocketConnectTimeout = 2,
  SocketConnectAuthFailure = 3,
  SocketConnectGeneralFailure = 4,
  SocketConnectNotAllowed = 5,
  SocketConnectNetworkUnreachable = 6,
  SocketConnectTargetHostUnreachable = 7,
  SocketConnectInvalidCallbackContext = 8,
  SocketConnectNoAlpnSelection = 9,
  SocketConnectInvalidAlpnParameters = 10,
  SocketConnectAddressTypeNotSupported = 11,
};

}  // namespace vi_connector
