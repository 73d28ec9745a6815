#pragma once

#include <atomic>
#include <string>

#include "startkeeper/shared/no_copy_move.h"
#include "startkeeper/vc_client/mqtt_topic_handler.h"

namespace kx_corVane {

// Keeps the three privacy flags of the last privacy message.
class PrivacyTopicHandler : public IVCMqttTopicHandler, public NoCopyMove {
 public:
  // A payload that does not parse leaves the flags as they were: a corrupted
  // message must not switch full privacy mode off.
  bool handleMqttTopic(const std::string& topic, const std::string& payload) override;

  bool isFullPrivacyModeActive() const { return isFullPrivacyModeActive_; }
  bool isDormantModeActive() const { return isDormantModeActive_; }
  bool isPermanentFlightModeActive() const { return isPermanentFlightModeActive_; }

 private:
  std::atomic<bool> isFullPrivacyModeActive_{false};
  std::atomic<bool> isDormantModeActive_{false};
  std::atomic<bool> isPermanentFlightModeActive_{false};
};

}  // namespace kx_corVane
