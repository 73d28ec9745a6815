/*
 * Holds one mutex-guarded int for the whole process, created on the first call to instance.
 */
#include "startkeeper/shared/health_state.h"

namespace kx_corVane {

HealthState& HealthState::instance() {
  static HealthState state;
  return state;
}

int HealthState::get() const {
  std::lock_guard lock(m_);
  return state_;
}

void HealthState::set(int state) {
  std::lock_guard lock(m_);
  state_ = state;
}

}  // namespace kx_corVane
