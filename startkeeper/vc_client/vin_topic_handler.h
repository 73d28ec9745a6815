#pragma once

#include <string>

#include "jux_vehicle.pb.h"
#include "startkeeper/shared/no_copy_move.h"
#include "startkeeper/vc_client/mqtt_topic_handler.h"

namespace kx_corVane {

// Stores the VIN of each VIN message in the process-wide VCS record.
class VinTopicHandler : public IVCMqttTopicHandler, public NoCopyMove {
 public:
  // A payload that does not parse is dropped: the stored VIN stays, since a
  // half-parsed value would be published as the vehicle's id.
  bool handleMqttTopic(const std::string& topic, const std::string& payload) override;

 private:
  // Reused for every message; only the network thread calls the handler.
  jux::v0_0_2::String vin_;
};

}  // namespace kx_corVane
