/*
 * Serializes the NotifySleep request into one compact JSON line and gives both structs a debug
 * form. ordered_json keeps keys in insertion order, indent -1 writes no line breaks, and
 * ensure_ascii false leaves non-ASCII names as UTF-8.
 */
#include "updater/engine/states/reconcile/install/notify_sleep/messages/notify_sleep_message.h"

#include <nlohmann/json.hpp>

namespace updater::health_connector_messages {

std::string NotifySleepMessage::to_json() const {
  nlohmann::ordered_json json;
  json["NotifySleep"]["moduleNames"] = notify_sleep.module_names;
  // A name that is not UTF-8 is written with replacement characters.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void debugFmt(debug::DebugWriter& w, const NotifySleep& message) {
  debug::DebugStruct(w, "NotifySleep").field("module_names", message.module_names).finish();
}

void debugFmt(debug::DebugWriter& w, const NotifySleepMessage& message) {
  debug::DebugStruct(w, "NotifySleepMessage").field("notify_sleep", message.notify_sleep).finish();
}

}  // namespace updater::health_connector_messages
