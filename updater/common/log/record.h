// One record of the logging facade. The message is kept as its format and
// arguments and only formatted when a sink asks for it, so a record that a
// filter rejects costs no formatting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "updater/common/log/level.h"

namespace updater::log {

struct Location {
  const char* file;
  std::uint32_t line;
};

class Record {
 public:
  Record(Level level, std::string_view target, Location location, fmt::string_view format, fmt::format_args args)
      : m_level(level), m_target(target), m_location(location), m_format(format), m_args(args) {}

  Level level() const noexcept { return m_level; }
  // The module path of the writing code, for example "updater::states::check".
  std::string_view target() const noexcept { return m_target; }
  Location location() const noexcept { return m_location; }

  std::string message() const { return fmt::vformat(m_format, m_args); }
  void formatTo(fmt::memory_buffer& buffer) const { fmt::vformat_to(fmt::appender(buffer), m_format, m_args); }

 private:
  Level m_level;
  std::string_view m_target;
  Location m_location;
  fmt::string_view m_format;
  fmt::format_args m_args;
};

}  // namespace updater::log
