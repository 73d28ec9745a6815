/*
 * Writes an UpdateContext's debug form as a struct with update, first_flag and second_flag in
 * declaration order.
 */
#include "updater/engine/states/update_context.h"

namespace updater::states::context {

void debugFmt(debug::DebugWriter& w, const UpdateContext& c) {
  debug::DebugStruct(w, "UpdateContext")
      .field("update", c.update)
      .field("first_flag", c.first_flag)
      .field("second_flag", c.second_flag)
      .finish();
}

}  // namespace updater::states::context
