#pragma once

#include "updater/common/debug/debug_writer.h"

namespace updater::vehicle_connector::vehicle_state {

// The vehicle's state as the topics report it; every flag is false until its
// topic's first message.
struct VehicleState {
  bool is_clamp15_on = false;
  bool is_mobile_network_connected = false;
  bool is_full_privacy_mode_active = false;

  bool privacy_is_off() const noexcept { return !is_full_privacy_mode_active; }
  friend bool operator==(const VehicleState&, const VehicleState&) = default;
};

void debugFmt(debug::DebugWriter& w, const VehicleState& state);

}  // namespace updater::vehicle_connector::vehicle_state
