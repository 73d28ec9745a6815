/*
 * Debug-formats a ChangeSet as a tuple holding its unordered changes.
 */
#include "updater/engine/states/change_set.h"

namespace updater::states {

void debugFmt(debug::DebugWriter& w, const ChangeSet& set) { debug::DebugTuple(w, "ChangeSet").field(set.changes).finish(); }

}  // namespace updater::states
