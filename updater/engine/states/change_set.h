#pragma once

#include <unordered_set>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/change_type.h"

namespace updater::states {

// The changes a check determined: no order, equal entries collapse into one.
struct ChangeSet {
  std::unordered_set<ChangeType, ChangeTypeHash> changes;

  friend bool operator==(const ChangeSet&, const ChangeSet&) = default;
};

// "ChangeSet({...})".
void debugFmt(debug::DebugWriter& w, const ChangeSet& set);

}  // namespace updater::states
