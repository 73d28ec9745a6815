/*
 * Turns a duration into text in the largest unit it reaches, from seconds down to nanoseconds,
 * with the remainder as a decimal fraction.
 */
#include "updater/common/debug/duration.h"

namespace updater::debug {

namespace {

// Whole units and a fraction without trailing zeros.
std::string withFraction(std::uint64_t whole, std::uint64_t fraction, int digits, const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    std::string f = std::to_string(fraction);
    // Pads the fraction to the unit's digits before trimming. For 1.05s the fraction is 50000000,
    // padded to 050000000 and trimmed to 05.
    f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text + unit;
}

}  // namespace

std::string durationText(std::chrono::nanoseconds duration) {
  // Negative durations count as zero and show as "0ns".
  const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  if (ns >= 1'000'000'000) return withFraction(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return withFraction(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return withFraction(ns / 1'000, ns % 1'000, 3, "µs");
  return std::to_string(ns) + "ns";
}

void debugFmt(DebugWriter& w, DebugDuration d) { w.write(durationText(d.duration)); }

}  // namespace updater::debug
