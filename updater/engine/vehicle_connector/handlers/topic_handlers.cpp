/*
 * Maps each vehicle topic to a handler that decodes the payload with the strict jux decoders and
 * logs the decoded message. The handler then turns it into one TopicEvent alternative, or into an
 * error text prefixed with what was being read. Clamp 15, mobile network and privacy become
 * StateField with indices 0, 1 and 2; the VIN and the server URL carry their strings. The flash
 * alert is first read as a String message and its value is then parsed as JSON. get_topic_mapping
 * builds a fresh table on each call, and MESSAGE_HANDLERS keeps one built on its first call.
 */
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"

#include <chrono>

#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"
#include "updater/engine/vehicle_connector/handlers/flash_alert_json.h"
#include "updater/engine/vehicle_connector/handlers/vehicle_messages.h"

namespace updater::vehicle_connector::handlers {

namespace {

constexpr std::string_view kTarget = "updater::vehicle_connector::handlers";
using Result = tl::expected<TopicEvent, std::string>;

// The decoder's description already starts with "failed to decode Protobuf message: ", so the
// result reads prefix, then that text, then the reason.
std::string failure(std::string_view prefix, const std::string& description) {
  return std::string(prefix) + description;
}

// Two stages, protobuf String and then JSON in its value. Only a JSON failure is logged here; a
// protobuf failure is only returned. The event carries the handling time from steady_clock and the
// container name.
Result flashAlert(std::string_view payload) {
  UPD_TRACE(kTarget, "callback qv vehicle_state flash alert: {}", kFlashAlertTopic);
  auto message = jux::decodeString(payload);
  if (!message) return tl::unexpected(failure("Cannot read message from vcsystem/v1/edgecontainerflashalert: ", message.error()));
  auto modules = incoming_message::parseFlashAlert(message->value);
  if (!modules) {
    UPD_ERROR(kTarget, "Cannot parse flash alert message json");
    return tl::unexpected(failure("Cannot parse flash alert message json: ", modules.error()));
  }
  UPD_DEBUG(kTarget, "flash alert modules parsed: {}", debug::debugString(*modules));
  return vehicle_state::FlashAlert{std::chrono::steady_clock::now(), modules->flash_alert.container_name};
}

Result mobileNetwork(std::string_view payload) {
  UPD_TRACE(kTarget, "{}", kMobileNetworkTopic);
  auto message = jux::decodeMobileNetworkStatus(payload);
  if (!message) return tl::unexpected(failure("Cannot read mobilenetworkstatus: ", message.error()));
  UPD_DEBUG(kTarget, "NetworkStatus: {}", debug::debugString(*message));
  // True only for connectivity 3 (kDataConnected). Every other value, unnamed numbers such as 7
  // included, gives false.
  return topic_event::StateField{1, message->connectivity == jux::kDataConnected};
}

Result vin(std::string_view payload) {
  UPD_TRACE(kTarget, "{}", kVinTopic);
  auto message = jux::decodeString(payload);
  if (!message) return tl::unexpected(failure("Cannot read the VIN: ", message.error()));
  UPD_DEBUG(kTarget, "VIN: {}", debug::debugString(*message));
  return topic_event::Vin{std::move(message->value)};
}

Result privacy(std::string_view payload) {
  UPD_TRACE(kTarget, "{}", kPrivacyTopic);
  auto message = jux::decodePrivacyModes(payload);
  if (!message) return tl::unexpected(failure("Cannot read privacy modes: ", message.error()));
  UPD_TRACE(kTarget, "modes: {}", debug::debugString(*message));
  // Only the full-privacy flag reaches the event; the dormant and flight flags are decoded and
  // logged only.
  return topic_event::StateField{2, message->isFullPrivacyModeActive};
}

Result clamp15(std::string_view payload) {
  UPD_TRACE(kTarget, "{}", kClamp15Topic);
  auto message = jux::decodeStatefulBool(payload);
  if (!message) return tl::unexpected(failure("Cannot read isClamp15On: ", message.error()));
  UPD_DEBUG(kTarget, "isClamp15On: {}", debug::debugString(*message));
  // The status is logged but does not gate the value: status 3 with value 1 still yields true.
  return topic_event::StateField{0, message->value};
}

Result updateServer(std::string_view payload) {
  UPD_DEBUG(kTarget, "received on {}", kUpdateServerTopic);
  auto message = jux::decodeUpdateServerConnectionInfo(payload);
  if (!message) return tl::unexpected(failure("Cannot parse the proto message for UpdateServerConnectionInfo: ", message.error()));
  UPD_DEBUG(kTarget, "UpdateServerConnectionInfo.update_server_base_url: {}, status: {}",
            debug::debugString(url::shown(message->updateServerBaseUrl)), message->status);
  // The check runs after the debug line, so a refused message is still logged. An empty payload
  // ends here too, because every field keeps its default.
  if (message->updateServerBaseUrl.empty()) {
    return tl::unexpected(std::string("UpdateServerConnectionInfo.update_server_base_url is empty"));
  }
  return topic_event::BackendUrl{std::move(message->updateServerBaseUrl)};
}

}  // namespace

// Builds a new map on every call, with one entry per topic constant.
TopicMapping get_topic_mapping() {
  return TopicMapping{{std::string(kFlashAlertTopic), flashAlert},  {std::string(kMobileNetworkTopic), mobileNetwork},
                      {std::string(kVinTopic), vin},                {std::string(kPrivacyTopic), privacy},
                      {std::string(kClamp15Topic), clamp15},        {std::string(kUpdateServerTopic), updateServer}};
}

const TopicMapping& MESSAGE_HANDLERS() {
  // C++ guarantees that a function-local static is initialised once, even when first calls are
  // concurrent; every later call returns this same table.
  static const TopicMapping table = get_topic_mapping();
  return table;
}

}  // namespace updater::vehicle_connector::handlers
