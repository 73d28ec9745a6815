#pragma once

#include <chrono>

#include "updater/common/debug/debug_writer.h"

namespace updater::states::state_orchestrator::schedule {

// The time after which a state shall run again.
struct RescheduleTime {
  std::chrono::steady_clock::duration duration;
};

// "RescheduleTime(7200s)".
void debugFmt(debug::DebugWriter& w, const RescheduleTime& time);

}  // namespace updater::states::state_orchestrator::schedule
