/*
 * Parses a privacy-modes protobuf payload and copies its three flags into the handler's atomics. A
 * payload that fails to parse is logged and dropped, so the flags from the last good message stay
 * in place.
 */
#include "startkeeper/vc_client/privacy_topic_handler.h"

#include "jux_vehicle.pb.h"
#include "startkeeper/shared/sk_log.h"

namespace kx_corVane {

bool PrivacyTopicHandler::handleMqttTopic(const std::string& topic, const std::string& payload) {
  SK_LOG(info, "Privacy Mode message received on topic : %s", topic.c_str());
  jux::v0_0_2::PrivacyModes modes;
  if (!modes.ParseFromString(payload)) {
    SK_LOG(error, "Dropping privacy message on topic : %s: the payload does not parse", topic.c_str());
    return false;
  }
  // A field missing from the message reads as false, so a message without the full privacy flag
  // switches it off.
  isFullPrivacyModeActive_ = modes.isfullprivacymodeactive();
  isDormantModeActive_ = modes.isdormantmodeactive();
  isPermanentFlightModeActive_ = modes.ispermanentflightmodeactive();
  // The broker test's drain() matches this line verbatim, so changing its text breaks that test.
  SK_LOG(info,
         "Privacy Modes-> /n isFullPrivacyModeActive : %d /n isDormantModeActive : %d /n "
         "isPermanentFlightModeActive : %d",
         static_cast<int>(modes.isfullprivacymodeactive()), static_cast<int>(modes.isdormantmodeactive()),
         static_cast<int>(modes.ispermanentflightmodeactive()));
  return true;
}

}  // namespace kx_corVane
