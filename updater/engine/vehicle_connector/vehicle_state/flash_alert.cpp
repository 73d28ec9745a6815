/*
 * Writes a flash alert as a debug struct with its receive time and module name.
 */
#include "updater/engine/vehicle_connector/vehicle_state/flash_alert.h"

namespace updater::vehicle_connector::vehicle_state {

void debugFmt(debug::DebugWriter& w, const FlashAlert& alert) {
  debug::DebugStruct(w, "FlashAlert").field("received_at", alert.received_at).field("module", alert.module).finish();
}

}  // namespace updater::vehicle_connector::vehicle_state
