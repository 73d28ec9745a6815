/*
 * Prints each MQTT enumeration by name. Every operator looks the value up in its own table of
 * names, ordered to match the enumerator values, and writes a fixed fallback text when the value
 * lies outside that table.
 */
#include "sdk/src/mqtt/mqtt_types.h"

#include <array>
#include <string_view>

namespace fennic::clsdk::mqtt {
namespace {

// Writes names[value] when the value indexes the table, the fallback otherwise.
template <typename Enum, std::size_t N>
std::ostream& writeName(std::ostream& os, Enum value, const std::array<std::string_view, N>& names,
                        std::string_view fallback) {
  // Widening to a signed 64-bit index lets a negative value, which an enum class with an int32
  // base can hold after a cast, fail the range test instead of wrapping to a huge unsigned index.
  const auto index = static_cast<std::int64_t>(value);
  // Both bounds are checked: with N of 4, a value of 4 or -1 prints the fallback rather than
  // reading outside the array.
  if (index >= 0 && index < static_cast<std::int64_t>(N)) {
    return os << names[static_cast<std::size_t>(index)];
  }
  return os << fallback;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, ConnectionState value) {
  // The order must follow ConnectionState's values 0 to 3; a state added to the enumeration
  // without a name here prints UNKNOWN.
  static constexpr std::array<std::string_view, 4> kNames{"DISCONNECTED", "CONNECTING", "CONNECTED",
                                                          "DISCONNECTING"};
  return writeName(os, value, kNames, "UNKNOWN");
}

std::ostream& operator<<(std::ostream& os, ConnectionStateChangeReason value) {
  // Twelve names for the values 0 to 11; an out-of-range reason prints UNKNOWN_ERROR.
  static constexpr std::array<std::string_view, 12> kNames{
      "LOST_CONNECTION",     "RECONNECTING",           "RECONNECTED",    "CONNECTION_ESTABLISHED",
      "SUCCESSFUL_DISCONNECT", "CLAIMS_CHANGED",       "CLIENT_SIDE_CONNECT", "CLIENT_SIDE_DISCONNECT",
      "CONNECT_FAILED",      "CLIENT_ID_INVALID",      "AUTHENTICATION_ERROR", "INVALID_PACKET"};
  return writeName(os, value, kNames, "UNKNOWN_ERROR");
}

std::ostream& operator<<(std::ostream& os, ConnectResultCode value) {
  // Index 0 is UNKNOWN_ERROR, the code 0 for a failure without a code of its own, so a value of 0
  // and an out-of-range value print the same text.
  static constexpr std::array<std::string_view, 6> kNames{
      "UNKNOWN_ERROR", "CONNECTED", "ALREADY_CONNECTED", "AUTH_ERROR", "BANNED", "CLIENT_ID_INVALID"};
  return writeName(os, value, kNames, "UNKNOWN_ERROR");
}

std::ostream& operator<<(std::ostream& os, DisconnectResultCode value) {
  static constexpr std::array<std::string_view, 3> kNames{"UNKNOWN_ERROR", "DISCONNECTED",
                                                          "ALREADY_DISCONNECTED"};
  return writeName(os, value, kNames, "UNKNOWN_ERROR");
}

std::ostream& operator<<(std::ostream& os, SubscribeResultCode value) {
  static constexpr std::array<std::string_view, 3> kNames{"UNKNOWN_ERROR", "GRANTED_QOS1",
                                                          "CLAIMS_NOT_AUTHORIZED"};
  return writeName(os, value, kNames, "UNKNOWN_ERROR");
}

std::ostream& operator<<(std::ostream& os, UnsubscribeResultCode value) {
  static constexpr std::array<std::string_view, 4> kNames{"UNKNOWN_ERROR", "SUCCESS", "NO_SUB_EXISTED",
                                                          "NO_REASON_CODE_RECEIVED"};
  return writeName(os, value, kNames, "UNKNOWN_ERROR");
}

std::ostream& operator<<(std::ostream& os, PublishResultCode value) {
  // Five names for 0 to 4; a value of 5 or more prints UNKNOWN_ERROR.
  static constexpr std::array<std::string_view, 5> kNames{"UNKNOWN_ERROR", "SUCCESS", "NO_MATCHING_SUBS",
                                                          "CLAIMS_NOT_AUTHORIZED", "INVALID_PAYLOAD"};
  return writeName(os, value, kNames, "UNKNOWN_ERROR");
}

}  // namespace fennic::clsdk::mqtt
