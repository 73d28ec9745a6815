/*
 * Formats the vehicle state as a debug struct with one field per flag.
 */
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"

namespace updater::vehicle_connector::vehicle_state {

void debugFmt(debug::DebugWriter& w, const VehicleState& s) {
  // The field names follow the members, so a new flag also needs a field line here.
  debug::DebugStruct(w, "VehicleState")
      .field("is_clamp15_on", s.is_clamp15_on)
      .field("is_mobile_network_connected", s.is_mobile_network_connected)
      .field("is_full_privacy_mode_active", s.is_full_privacy_mode_active)
      .finish();
}

}  // namespace updater::vehicle_connector::vehicle_state
