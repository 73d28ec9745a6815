/*
 * Writes DesiredState's debug form: its modules, update id and e-tag, in that order.
 */
#include "updater/engine/states/desired_state.h"

namespace updater::states {

void debugFmt(debug::DebugWriter& w, const DesiredState& s) {
  debug::DebugStruct(w, "DesiredState")
      .field("modules", s.modules)
      .field("update_id", s.update_id)
      .field("e_tag", s.e_tag)
      .finish();
}

}  // namespace updater::states
