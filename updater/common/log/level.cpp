#include "updater/common/log/level.h"

#include <array>
#include <cctype>

namespace updater::log {

namespace {
constexpr std::array<std::string_view, 6> kNames{"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
}

std::string_view toString(Level level) noexcept { return kNames[static_cast<std::size_t>(level)]; }

std::string_view toString(LevelFilter filter) noexcept { return kNames[static_cast<std::size_t>(filter)]; }

std::optional<LevelFilter> parseLevelFilter(std::string_view word) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const auto name = kNames[i];
    if (name.size() != word.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < name.size() && same; ++c) {
      same = std::toupper(static_cast<unsigned char>(word[c])) == name[c];
    }
    if (same) return static_cast<LevelFilter>(i);
  }
  return std::nullopt;
}

}  // namespace updater::log
