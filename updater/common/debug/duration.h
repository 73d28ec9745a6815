#pragma once

#include <chrono>
#include <string>

#include "updater/common/debug/debug_writer.h"

namespace updater::debug {

// A duration in debug form: "7200s", "1.5s", "250ms", "20µs", "7ns".
struct DebugDuration {
  std::chrono::nanoseconds duration;
};
void debugFmt(DebugWriter& w, DebugDuration d);
std::string durationText(std::chrono::nanoseconds duration);

}  // namespace updater::debug
