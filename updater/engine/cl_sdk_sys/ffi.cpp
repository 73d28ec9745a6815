/*
 * Receives the SDK's C callbacks and forwards them to the VehicleConnector passed as user data.
 * Each callback logs under the ffi target, repairs the topic into valid UTF-8, converts the raw
 * status integer to its enumeration and calls the matching connector handler. The toString
 * functions give the names used in those logs.
 */
#include "updater/engine/cl_sdk_sys/ffi.h"

#include <array>
#include <string>

#include "updater/common/log/log.h"
#include "updater/engine/cl_sdk_sys/vehicle_connector.h"

namespace cl_sdk_sys {

std::string_view toString(Status status) noexcept { return status == Status::Ok ? "Ok" : "Error"; }

namespace sys::ffi {

namespace {

constexpr std::string_view kTarget = "cl_sdk_sys::sys::ffi";

// Looks up an enumerator's name by its value; a negative or too large raw value from a callback
// prints as its number, so 9 gives "9".
template <std::size_t N>
std::string name(const std::array<const char*, N>& names, std::int32_t value) {
  if (value >= 0 && static_cast<std::size_t>(value) < N) return names[static_cast<std::size_t>(value)];
  return std::to_string(value);
}

// Invalid UTF-8 in a topic becomes U+FFFD.
std::string lossyText(const char* text) {
  std::string out;
  const std::string_view in(text);
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    // The lead byte fixes the sequence length; a byte that can never start a sequence, such as a
    // stray continuation byte, gives zero.
    std::size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= in.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
    // Three-byte forms must not be overlong or encode a surrogate.
    if (ok && len == 3) {
      const auto b1 = static_cast<unsigned char>(in[i + 1]);
      ok = !((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 > 0x9F));
    }
    // Four-byte forms must not be overlong or go beyond U+10FFFF.
    if (ok && len == 4) {
      const auto b1 = static_cast<unsigned char>(in[i + 1]);
      ok = !((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 > 0x8F));
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so each bad byte becomes one replacement and scanning resumes at
      // the next byte: a topic ending in byte 0xFF ends in a single U+FFFD.
      ++i;
    }
  }
  return out;
}

using Connector = vehicle_connector::VehicleConnector;

}  // namespace

std::string toString(PayloadStatus status) {
  // The names are indexed by enumerator value, so their order must follow the enumerations in
  // ffi.h.
  static constexpr std::array<const char*, 3> kNames{"Error", "Ok", "ReceivedInvalidPayload"};
  return name(kNames, static_cast<std::int32_t>(status));
}

std::string toString(AckStatus status) {
  static constexpr std::array<const char*, 5> kNames{"Error", "Ok", "NotAuthorized", "NoSubscriptionExists",
                                                     "PublishedInvalidPayload"};
  return name(kNames, static_cast<std::int32_t>(status));
}

std::string toString(ConnectionStatus status) {
  static constexpr std::array<const char*, 8> kNames{"Error",          "Ok",
                                                     "AuthenticationError", "BannedFor30Sec",
                                                     "ClientIdInvalid", "DisconnectedDueToClaimsUpdate",
                                                     "Reconnected",    "Disconnected"};
  return name(kNames, static_cast<std::int32_t>(status));
}

extern "C" {

void vc_callback_payload(void* userData, const char* topic, std::int32_t status, const void* payload,
                         std::size_t length) {
  UPD_DEBUG(kTarget, "vc_callback_payload called");
  const std::string topicText = lossyText(topic);
  // A raw value outside the enumeration is kept, and toString then prints it as a number.
  const auto payloadStatus = static_cast<PayloadStatus>(status);
  UPD_DEBUG(kTarget, "vc_callback_payload -> received callback of topic {} , status {}", topicText,
            toString(payloadStatus));
  // The payload is passed with its length in bytes, so embedded NULs survive; userData must point
  // at a live VehicleConnector.
  static_cast<Connector*>(userData)->on_message_payload(
      topicText, payloadStatus, std::string_view(static_cast<const char*>(payload), length));
}

void vc_callback_ack_status(void* userData, const char* topic, std::int32_t status) {
  UPD_DEBUG(kTarget, "vc_callback_ack_status called");
  const std::string topicText = lossyText(topic);
  const auto ackStatus = static_cast<AckStatus>(status);
  UPD_DEBUG(kTarget, "vc_callback_ack_status -> received callback of topic {} , status {}", topicText,
            toString(ackStatus));
  static_cast<Connector*>(userData)->on_message_ack_status(topicText, ackStatus);
}

void vc_callback_conn_status(void* userData, std::int32_t status) {
  UPD_DEBUG(kTarget, "vc_callback_conn_status called");
  const auto connectionStatus = static_cast<ConnectionStatus>(status);
  UPD_DEBUG(kTarget, "vc_callback_conn_status -> received callback status {}", toString(connectionStatus));
  // A connection change carries no topic, so there is nothing to repair.
  static_cast<Connector*>(userData)->on_message_conn_status(connectionStatus);
}

}  // extern "C"

}  // namespace sys::ffi
}  // namespace cl_sdk_sys
