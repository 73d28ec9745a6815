/*
 * Holds the handles of spawned tasks so that all of them can be aborted at once; storing a new
 * handle first prunes the finished ones.
 */
#include "updater/engine/states/state_orchestrator/schedule/scheduled_triggers.h"

#include "updater/common/log/log.h"

namespace updater::states::state_orchestrator::schedule {

void ScheduledTriggers::store(runtime::TaskHandle handle) {
  UPD_DEBUG("updater::states::state_orchestrator::schedule", "Storing task");
  // Without this prune, the handles of ended tasks would pile up over the cycles.
  std::erase_if(m_handles, [](const runtime::TaskHandle& h) { return h.isFinished(); });
  m_handles.push_back(std::move(handle));
}

void ScheduledTriggers::abortAll() {
  for (auto& handle : m_handles) handle.abort();
}

}  // namespace updater::states::state_orchestrator::schedule
