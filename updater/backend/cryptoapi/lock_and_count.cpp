/*
 * Keeps the process-wide count of live HSM bindings under one mutex. The step from 0 to 1
 * initialises the library and the step from 1 to 0 cleans it up, both while the lock is held.
 */
#include "updater/backend/cryptoapi/lock_and_count.h"

#include <limits>
#include <stdexcept>

#include "hsm_security_lib/hsm_security_lib.h"

namespace cryptoapi_sys {

LockAndCount LOCK_AND_COUNT;

void LockAndCount::add_user() {
  std::lock_guard lock(m_);
  // Checked before incrementing, so the count never wraps back to 0 and never initialises the
  // library a second time.
  if (count_ == std::numeric_limits<std::uint32_t>::max()) {
    throw std::overflow_error("HSM binding count overflow");
  }
  if (++count_ == 1) InitCrypto();
}

void LockAndCount::remove_user() {
  std::lock_guard lock(m_);
  // An extra remove at 0 is ignored and does not clean the library up again.
  if (count_ == 0) return;
  if (count_-- == 1) CleanCrypto();
}

std::uint32_t LockAndCount::users() {
  std::lock_guard lock(m_);
  return count_;
}

}  // namespace cryptoapi_sys
