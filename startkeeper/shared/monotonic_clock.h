// The monotonic clock in whole milliseconds, as the timing lines carry it.
#pragma once

namespace kx_corVane {

long monotonicMilliseconds();

}  // namespace kx_corVane
