/*
 * Writes the debug form of an update-list error: NotModified as a bare word, and the two other
 * alternatives with their payloads.
 */
#include "updater/engine/states/get_deployments_error.h"

namespace updater::states::check {

void debugFmt(debug::DebugWriter& w, const GetDeploymentsError& error) {
  if (error.get<GetDeploymentsError::NotModified>()) {
    w.write("NotModified");
  } else if (const auto* p = error.get<GetDeploymentsError::ParsingFailed>()) {
    debug::DebugStruct(w, "ParsingFailed").field("update_id", p->update_id).field("err", p->err).finish();
  } else if (const auto* o = error.get<GetDeploymentsError::Other>()) {
    debug::DebugTuple(w, "Other").field(o->err).finish();
  }
}

// Passing true selects the alternate form, which toString uses as the display form.
std::string GetDeploymentsError::toString() const { return debug::debugString(*this, true); }

}  // namespace updater::states::check
