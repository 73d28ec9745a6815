// The log filter of the ara::log adapter: directives by target prefix and an
// optional message pattern, built from a filter text such as
// "info,updater::states=debug/timeout".
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/regex.hpp>

#include "updater/common/log/level.h"

namespace aralog {

struct Directive {
  std::optional<std::string> name;  // none: every target
  updater::log::LevelFilter level;
};

class Filter {
 public:
  // Parses a filter text; malformed parts are reported on `warnings` and
  // skipped. Without any directive the filter passes error records only.
  static Filter parse(std::string_view spec, std::ostream& warnings);

  // Whether a record passes the directives (the pattern is not consulted).
  bool enabled(updater::log::Level level, std::string_view target) const noexcept;
  // The most verbose level that any directive passes: no record beyond it
  // passes, whatever its target.
  updater::log::LevelFilter maxLevel() const noexcept;
  // Whether a formatted message passes the pattern (always without one).
  bool matches(const std::string& message) const;
  bool hasPattern() const noexcept { return m_pattern.has_value(); }
  // Sorted by name length, shortest first.
  const std::vector<Directive>& directives() const noexcept { return m_directives; }

 private:
  void insert(Directive directive);

  std::vector<Directive> m_directives;
  std::optional<boost::regex> m_pattern;
};

}  // namespace aralog
