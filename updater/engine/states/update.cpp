/*
 * Writes an Update's debug form as a struct named Update, with desired_state, change_set and
 * completed_at in declaration order.
 */
#include "updater/engine/states/update.h"

namespace updater::states::context {

void debugFmt(debug::DebugWriter& w, const Update& u) {
  debug::DebugStruct(w, "Update")
      .field("desired_state", u.desired_state)
      .field("change_set", u.change_set)
      .field("completed_at", u.completed_at)
      .finish();
}

}  // namespace updater::states::context
