// For tests: an argument that counts how often it was formatted, to show
// that a rejected record is never formatted.
#pragma once

#include <atomic>
#include <string_view>

#include <fmt/format.h>

namespace updater::log {

struct FormatCounter {
  std::atomic<int>* count;
};

}  // namespace updater::log

template <>
struct fmt::formatter<updater::log::FormatCounter> : fmt::formatter<std::string_view> {
  auto format(const updater::log::FormatCounter& counter, fmt::format_context& ctx) const {
    ++*counter.count;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};
