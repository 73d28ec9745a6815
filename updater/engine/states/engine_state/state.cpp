/*
 * Gives each State alternative its display name, chosen by its index in the variant.
 */
#include "updater/engine/states/engine_state/state.h"

namespace updater::states {

std::string_view State::displayName() const noexcept {
  switch (m_value.index()) {
    case 0: return "Ready";
    case 1: return "Check";
    case 2: return "Reconcile";
    default: return "FlashAlert handle";
  }
}

}  // namespace updater::states
