/*
 * Formats a configuration element by the alternative its variant holds.
 */
#include "updater/engine/vehicle_connector/vehicle_state/configuration.h"

#include "updater/engine/states/backend_info.h"

namespace updater::vehicle_connector::vehicle_state {

void debugFmt(debug::DebugWriter& w, const Configuration& configuration) {
  if (const auto* url = std::get_if<Configuration::BackendUrl>(&configuration.value())) {
    debug::DebugTuple(w, "BackendUrl").field(url->receiver).finish();
  } else {
    // The variant has only two alternatives, so when it is not BackendUrl this std::get finds Vin
    // and cannot throw.
    debug::DebugTuple(w, "Vin").field(std::get<Configuration::Vin>(configuration.value()).vin).finish();
  }
}

}  // namespace updater::vehicle_connector::vehicle_state
