// Status values reported by a connection; the same numbers cross the C API.
#pragma once

#include <cstdint>

namespace fennic::clsdk {

enum class ConnectionStatus : int32_t {
  Error = 0,  // also: not initialised, already reconnecting, attempt failed
  Ok = 1,
  AuthenticationError = 2,
  BannedFor30Sec = 3,
  ClientIdInvalid = 4,
  DisconnectedDueToClaimsUpdate = 5,  // the SDK reconnects
  Reconnected = 6,                    // topics must be registered again
  Disconnected = 7,                   // the SDK reconnects
};

enum class PayloadStatus : int32_t {
  Error = 0,
  Ok = 1,
  ReceivedInvalidPayload = 2,  // the payload delivered is empty
};

enum class AckStatus : int32_t {
  Error = 0,
  Ok = 1,
  NotAuthorized = 2,
  NoSubscriptionExists = 3,
  PublishedInvalidPayload = 4,
};

}  // namespace fennic::clsdk
