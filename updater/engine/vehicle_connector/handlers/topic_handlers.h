// The vehicle topics that the updater subscribes and, for each, the handler
// that turns a payload into an event or an error text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <tl/expected.hpp>

#include "updater/engine/vehicle_connector/vehicle_state/flash_alert.h"

namespace updater::vehicle_connector::handlers {

namespace topic_event {
struct StateField {
  std::size_t index;  // 0 clamp 15, 1 mobile network, 2 full privacy
  bool value;
  friend bool operator==(const StateField&, const StateField&) = default;
};
struct BackendUrl {
  std::string url;
  friend bool operator==(const BackendUrl&, const BackendUrl&) = default;
};
struct Vin {
  std::string vin;
  friend bool operator==(const Vin&, const Vin&) = default;
};
}  // namespace topic_event

using TopicEvent =
    std::variant<topic_event::StateField, topic_event::BackendUrl, topic_event::Vin, vehicle_state::FlashAlert>;
using Handler = std::function<tl::expected<TopicEvent, std::string>(std::string_view payload)>;
using TopicMapping = std::unordered_map<std::string, Handler>;

inline constexpr std::string_view kFlashAlertTopic = "vcsystem/v1/edgecontainerflashalert";
inline constexpr std::string_view kMobileNetworkTopic = "jux/v1/vehicle/car2x/v2c/cloudconnectivity/mobilenetwork/status";
inline constexpr std::string_view kVinTopic = "jux/v1/vehicle/staticdata/vin";
inline constexpr std::string_view kPrivacyTopic = "jux/v1/vehicle/connectivity/privacy/modes";
inline constexpr std::string_view kClamp15Topic = "jux/v1/vehicle/powermanagement/clampinformation/isClamp15On";
inline constexpr std::string_view kUpdateServerTopic = "vcsystem/v1/bootstrapping/updateServerConnectionInfo";

TopicMapping get_topic_mapping();
// The table, built on first use; read-only afterwards.
const TopicMapping& MESSAGE_HANDLERS();

}  // namespace updater::vehicle_connector::handlers
