#pragma once

#include <chrono>
#include <string>

#include "updater/common/debug/debug_writer.h"

namespace updater::vehicle_connector::vehicle_state {

struct FlashAlert {
  std::chrono::steady_clock::time_point received_at;
  std::string module;  // the container name of the alert

  friend bool operator==(const FlashAlert&, const FlashAlert&) = default;
};

// "FlashAlert { received_at: Instant { .. }, module: \"m\" }".
void debugFmt(debug::DebugWriter& w, const FlashAlert& alert);

}  // namespace updater::vehicle_connector::vehicle_state
