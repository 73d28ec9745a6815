#pragma once

#include <chrono>
#include <optional>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/change_set.h"
#include "updater/engine/states/desired_state.h"

namespace updater::states::context {

// One pending update: what a check obtained and the changes it derived.
struct Update {
  DesiredState desired_state;
  ChangeSet change_set;
  // Set by reconciliation when it first finds the update done.
  std::optional<std::chrono::steady_clock::time_point> completed_at;

  friend bool operator==(const Update&, const Update&) = default;
};

void debugFmt(debug::DebugWriter& w, const Update& update);

}  // namespace updater::states::context
