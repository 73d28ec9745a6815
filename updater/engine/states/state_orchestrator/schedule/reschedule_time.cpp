/*
 * Writes a RescheduleTime for debug output as a one-field tuple of its duration in the duration's
 * debug form.
 */
#include "updater/engine/states/state_orchestrator/schedule/reschedule_time.h"

#include "updater/common/debug/duration.h"

namespace updater::states::state_orchestrator::schedule {

void debugFmt(debug::DebugWriter& w, const RescheduleTime& time) {
  debug::DebugTuple(w, "RescheduleTime").field(debug::DebugDuration{time.duration}).finish();
}

}  // namespace updater::states::state_orchestrator::schedule
