/*
 * Builds a log filter from comma-separated directives with an optional "/pattern" suffix, and
 * decides for each record whether it passes. parse fills the directives through insert, compiles
 * the pattern, falls back to an error-only directive and sorts the directives by name length.
 * enabled relies on that order, and matches checks the formatted message separately.
 */
#include "updater/engine/aralog/filter.h"

#include <algorithm>
#include <ostream>

namespace aralog {

namespace {

std::string_view trim(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

// A repeated name keeps its first position and takes the later level, so "warn,info" leaves one
// nameless directive at info.
void Filter::insert(Directive directive) {
  for (auto& existing : m_directives) {
    if (existing.name == directive.name) {
      existing.level = directive.level;
      return;
    }
  }
  m_directives.push_back(std::move(directive));
}

Filter Filter::parse(std::string_view spec, std::ostream& warnings) {
  using updater::log::LevelFilter;
  using updater::log::parseLevelFilter;
  Filter filter;
  const auto parts = split(spec, '/');
  if (parts.size() > 2) {
    warnings << "warning: invalid logging spec '" << spec << "', ignoring it (too many '/'s)\n";
  } else {
    for (auto piece : split(parts[0], ',')) {
      piece = trim(piece);
      if (piece.empty()) continue;
      const auto fields = split(piece, '=');
      // A lone word is a level for every target if it parses as one, and otherwise a target name
      // passed at every level: "updater" lets all updater records through.
      if (fields.size() == 1) {
        if (auto level = parseLevelFilter(fields[0])) {
          filter.insert({std::nullopt, *level});
        } else {
          filter.insert({std::string(fields[0]), LevelFilter::Trace});
        }
      } else if (fields.size() == 2) {
        const auto levelText = trim(fields[1]);
        // Only the level is trimmed, never the name: "foo= " gives foo at trace, while "foo
        // =debug" names "foo " with its blank.
        if (levelText.empty()) {
          filter.insert({std::string(fields[0]), LevelFilter::Trace});
        } else if (auto level = parseLevelFilter(levelText)) {
          filter.insert({std::string(fields[0]), *level});
        } else {
          warnings << "warning: invalid logging spec '" << levelText << "', ignoring it\n";
        }
      } else {
        warnings << "warning: invalid logging spec '" << piece << "', ignoring it\n";
      }
    }
    if (parts.size() == 2) {
      try {
        // If the regex constructor throws, the optional stays empty and no pattern filters
        // messages.
        filter.m_pattern.emplace(std::string(parts[1]), boost::regex::perl);
      } catch (const boost::regex_error& e) {
        warnings << "warning: invalid regex filter - " << e.what() << "\n";
      }
    }
  }
  // This is also reached after a spec with too many slashes, so "a/b/c" passes error records only.
  if (filter.m_directives.empty()) filter.m_directives.push_back({std::nullopt, LevelFilter::Error});
  std::stable_sort(filter.m_directives.begin(), filter.m_directives.end(), [](const Directive& a, const Directive& b) {
    return (a.name ? a.name->size() : 0) < (b.name ? b.name->size() : 0);
  });
  return filter;
}

bool Filter::enabled(updater::log::Level level, std::string_view target) const noexcept {
  for (auto it = m_directives.rbegin(); it != m_directives.rend(); ++it) {
    // Walking from the back tries the longest names first and the nameless directive, which is
    // sorted to the front, last. With "info,updater::states=debug", a debug record of
    // "updater::states::check" meets the debug directive and passes. A target that no directive
    // covers is rejected.
    if (!it->name || target.starts_with(*it->name)) return updater::log::passes(level, it->level);
  }
  return false;
}

updater::log::LevelFilter Filter::maxLevel() const noexcept {
  auto most = updater::log::LevelFilter::Off;
  for (const auto& directive : m_directives) most = std::max(most, directive.level);
  return most;
}

bool Filter::matches(const std::string& message) const {
  return !m_pattern || boost::regex_search(message, *m_pattern);
}

}  // namespace aralog
