#pragma once

#include <vector>

#include "updater/engine/runtime/task_handle.h"

namespace updater::states::state_orchestrator::schedule {

// The handles of the current cycle's spawned tasks (connector tasks, timers),
// so that a suspension can abort them. Dropping a handle does not stop its task.
class ScheduledTriggers {
 public:
  // Drops the handles of finished tasks, then appends the new one.
  void store(runtime::TaskHandle handle);
  // Aborts every held task; the handles stay.
  void abortAll();
  const std::vector<runtime::TaskHandle>& handles() const noexcept { return m_handles; }

 private:
  std::vector<runtime::TaskHandle> m_handles;
};

}  // namespace updater::states::state_orchestrator::schedule
