// The updater's side of the SDK callbacks: status mirrors and the three
// callbacks with C linkage, whose user data is the owning VehicleConnector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cl_sdk_sys {

// The status that accompanies a payload handed to the handler.
enum class Status : std::uint8_t { Ok = 0, Error = 1 };
std::string_view toString(Status status) noexcept;

namespace sys::ffi {

enum class PayloadStatus : std::int32_t { Error = 0, Ok = 1, ReceivedInvalidPayload = 2 };
enum class AckStatus : std::int32_t {
  Error = 0,
  Ok = 1,
  NotAuthorized = 2,
  NoSubscriptionExists = 3,
  PublishedInvalidPayload = 4
};
enum class ConnectionStatus : std::int32_t {
  Error = 0,
  Ok = 1,
  AuthenticationError = 2,
  BannedFor30Sec = 3,
  ClientIdInvalid = 4,
  DisconnectedDueToClaimsUpdate = 5,
  Reconnected = 6,
  Disconnected = 7
};

// Enumerator names; a value outside the enumeration prints as its number.
std::string toString(PayloadStatus status);
std::string toString(AckStatus status);
std::string toString(ConnectionStatus status);

extern "C" {
void vc_callback_payload(void* userData, const char* topic, std::int32_t status, const void* payload,
                         std::size_t length);
void vc_callback_ack_status(void* userData, const char* topic, std::int32_t status);
void vc_callback_conn_status(void* userData, std::int32_t status);
}

}  // namespace sys::ffi
}  // namespace cl_sdk_sys
