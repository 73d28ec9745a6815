#pragma once

#include <optional>

#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/states/engine_state/state.h"
#include "updater/engine/states/update_context.h"

namespace updater::states {

// The result of running one state: the next state and context, and the timer
// the state armed for its own next run.
struct RescheduledState {
  State state;
  context::UpdateContext context;
  std::optional<runtime::TaskHandle> trigger;
};

}  // namespace updater::states
