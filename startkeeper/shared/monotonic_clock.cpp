/*
 * Converts CLOCK_MONOTONIC to milliseconds: 3 s and 250000000 ns give 3250.
 */
#include "startkeeper/shared/monotonic_clock.h"

#include <ctime>

namespace kx_corVane {

long monotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

}  // namespace kx_corVane
