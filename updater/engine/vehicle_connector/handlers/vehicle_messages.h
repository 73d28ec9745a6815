// The few messages of the vehicle data schema (package jux.v0_0_2) that the
// updater reads, decoded from protobuf wire format by a strict decoder of our
// own: a known field with the wrong wire type fails (the generated classes
// would take it as an unknown field and succeed), and every failure carries a
// description naming the message, the field and the reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/common/debug/debug_writer.h"

namespace updater::vehicle_connector::handlers::jux {

struct String {
  std::string value;
};
struct StatefulBool {
  std::int32_t status = 0;
  bool value = false;
};
struct PrivacyModes {
  bool isFullPrivacyModeActive = false;
  bool isDormantModeActive = false;
  bool isPermanentFlightModeActive = false;
};
struct MobileNetworkStatus {
  std::int32_t connectivity = 0;
};
struct UpdateServerConnectionInfo {
  std::int32_t status = 0;
  std::string updateServerBaseUrl;
};

inline constexpr std::int32_t kDataConnected = 3;

// Each fails with the decoder's description.
tl::expected<String, std::string> decodeString(std::string_view bytes);
tl::expected<StatefulBool, std::string> decodeStatefulBool(std::string_view bytes);
tl::expected<PrivacyModes, std::string> decodePrivacyModes(std::string_view bytes);
tl::expected<MobileNetworkStatus, std::string> decodeMobileNetworkStatus(std::string_view bytes);
tl::expected<UpdateServerConnectionInfo, std::string> decodeUpdateServerConnectionInfo(std::string_view bytes);

// Debug forms: the message's name with its fields, enumeration values by
// name (Undefined, Valid, ...; DataConnected, ...), unknown numbers as numbers.
void debugFmt(debug::DebugWriter& w, const String& m);
void debugFmt(debug::DebugWriter& w, const StatefulBool& m);
void debugFmt(debug::DebugWriter& w, const PrivacyModes& m);
void debugFmt(debug::DebugWriter& w, const MobileNetworkStatus& m);
void debugFmt(debug::DebugWriter& w, const UpdateServerConnectionInfo& m);

}  // namespace updater::vehicle_connector::handlers::jux
