// Result codes, connection states and reasons of the SDK's MQTT client.
//
// The result codes start at 1; 0 stands for a failure without a code of its
// own. Each enumeration prints its enumerator name on a stream; values outside
// the enumeration print a fixed fallback text.
#pragma once

#include <fmt/ostream.h>

#include <cstdint>
#include <ostream>

namespace fennic::clsdk::mqtt {

enum class ConnectionState : std::int32_t {
  DISCONNECTED = 0,
  CONNECTING = 1,
  CONNECTED = 2,
  DISCONNECTING = 3,
};

enum class ConnectionStateChangeReason : std::int32_t {
  LOST_CONNECTION = 0,
  RECONNECTING = 1,
  RECONNECTED = 2,
  CONNECTION_ESTABLISHED = 3,
  SUCCESSFUL_DISCONNECT = 4,
  CLAIMS_CHANGED = 5,
  CLIENT_SIDE_CONNECT = 6,
  CLIENT_SIDE_DISCONNECT = 7,
  CONNECT_FAILED = 8,
  CLIENT_ID_INVALID = 9,
  AUTHENTICATION_ERROR = 10,
  INVALID_PACKET = 11,
};

enum class ConnectResultCode : std::int32_t {
  UNKNOWN_ERROR = 0,
  CONNECTED = 1,
  ALREADY_CONNECTED = 2,
  AUTH_ERROR = 3,
  BANNED = 4,
  CLIENT_ID_INVALID = 5,
};

enum class DisconnectResultCode : std::int32_t {
  UNKNOWN_ERROR = 0,
  DISCONNECTED = 1,
  ALREADY_DISCONNECTED = 2,
};

enum class SubscribeResultCode : std::int32_t {
  UNKNOWN_ERROR = 0,
  GRANTED_QOS1 = 1,
  CLAIMS_NOT_AUTHORIZED = 2,
};

enum class UnsubscribeResultCode : std::int32_t {
  UNKNOWN_ERROR = 0,
  SUCCESS = 1,
  NO_SUB_EXISTED = 2,
  NO_REASON_CODE_RECEIVED = 3,
};

enum class PublishResultCode : std::int32_t {
  UNKNOWN_ERROR = 0,
  SUCCESS = 1,
  NO_MATCHING_SUBS = 2,
  CLAIMS_NOT_AUTHORIZED = 3,
  INVALID_PAYLOAD = 4,
};

std::ostream& operator<<(std::ostream& os, ConnectionState value);
std::ostream& operator<<(std::ostream& os, ConnectionStateChangeReason value);
std::ostream& operator<<(std::ostream& os, ConnectResultCode value);
std::ostream& operator<<(std::ostream& os, DisconnectResultCode value);
std::ostream& operator<<(std::ostream& os, SubscribeResultCode value);
std::ostream& operator<<(std::ostream& os, UnsubscribeResultCode value);
std::ostream& operator<<(std::ostream& os, PublishResultCode value);

}  // namespace fennic::clsdk::mqtt

// fmt 9 would print these enumerations as numbers; format them by name.
template <>
struct fmt::formatter<fennic::clsdk::mqtt::ConnectionState> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<fennic::clsdk::mqtt::ConnectionStateChangeReason> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<fennic::clsdk::mqtt::ConnectResultCode> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<fennic::clsdk::mqtt::DisconnectResultCode> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<fennic::clsdk::mqtt::SubscribeResultCode> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<fennic::clsdk::mqtt::UnsubscribeResultCode> : fmt::ostream_formatter {};
template <>
struct fmt::formatter<fennic::clsdk::mqtt::PublishResultCode> : fmt::ostream_formatter {};
