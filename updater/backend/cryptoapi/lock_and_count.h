// The one lock of the process around the HSM security library, with the
// number of live bindings: the library is initialised when the first binding
// comes and cleaned up when the last one goes, and no two threads are ever
// inside it at once.
#pragma once

#include <cstdint>
#include <mutex>

namespace cryptoapi_sys {

class LockAndCount {
 public:
  // Counts a new binding; the first one initialises the library. Throws
  // std::overflow_error when the count would wrap.
  void add_user();
  // Counts a binding out; the last one cleans the library up.
  void remove_user();

  // Runs one library call under the lock; the lock covers only the call.
  template <typename Call>
  auto call(Call&& libraryCall) {
    std::lock_guard lock(m_);
    return libraryCall();
  }

  std::uint32_t users();

 private:
  std::mutex m_;
  std::uint32_t count_ = 0;  // guarded by m_
};

// The process-wide instance.
extern LockAndCount LOCK_AND_COUNT;

}  // namespace cryptoapi_sys
