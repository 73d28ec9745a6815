// The process-wide switch state: 1 while the program is switched on (also at
// start), 0 after KOFF or after the health client stopped.
#pragma once

#include <mutex>

namespace kx_corVane {

class HealthState {
 public:
  static HealthState& instance();

  int get() const;
  void set(int state);

 private:
  HealthState() = default;

  mutable std::mutex m_;
  int state_ = 1;  // guarded by m_
};

}  // namespace kx_corVane
