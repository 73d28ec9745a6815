/*
 * Checks Filter::parse against tables of specs: whether a record of a given level, target and
 * message passes both directives and pattern, which warnings are written, which maximum level
 * results and in what order the directives end up. Each row parses its spec afresh into its own
 * warning stream.
 */
#include "updater/engine/aralog/filter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace {

using updater::log::Level;

// One row: the spec, a record's level, target and formatted message, and whether the record should
// pass both enabled and matches.
struct Case {
  const char* spec;
  Level level;
  const char* target;
  const char* message;
  bool passes;
};

TEST(UpdLogFilter, EdgeCases) {
  // The rows cover prefix matching without a "::" boundary, a later level for the same name,
  // pattern search versus anchoring, malformed pieces that are skipped, and specs that leave no
  // directive and so fall back to error only.
  const Case cases[] = {
      {"info", Level::Info, "anything", "m", true},
      {"info", Level::Error, "updater", "m", true},
      {"info", Level::Debug, "updater", "m", false},
      {"off", Level::Error, "panic", "m", false},
      {"error=off", Level::Error, "error", "m", false},
      {"", Level::Error, "x", "m", true},
      {"", Level::Warn, "x", "m", false},
      {"info,updater::states=debug", Level::Debug, "updater::states::check", "m", true},
      {"info,updater::states=debug", Level::Debug, "updater::trigger", "m", false},
      {"info,updater::states=debug", Level::Info, "cl_sdk_sys", "m", true},
      {"updater", Level::Trace, "updater::states", "m", true},
      {"updater", Level::Error, "panic", "m", false},
      // A plain prefix, not bounded by "::".
      {"upd=error", Level::Error, "updater", "m", true},
      {"upd=error", Level::Warn, "updater", "m", false},
      {"info,updater=warn,updater::states=trace", Level::Info, "updater::statesX", "m", true},
      {"info,updater=warn,updater::states=trace", Level::Info, "updater::trigger", "m", false},
      {"debug/timeout", Level::Debug, "x", "connect timeout after 5s", true},
      {"debug/timeout", Level::Debug, "x", "connected", false},
      {"debug/timeout", Level::Trace, "x", "timeout", false},
      {"debug/^conn.*ed$", Level::Info, "x", "connected", true},
      {"a/b/c", Level::Error, "a", "b", true},
      {"a/b/c", Level::Warn, "a", "b", false},
      {"info,foo=loud", Level::Info, "foo", "m", true},
      {"info,foo=loud", Level::Debug, "foo", "m", false},
      {"foo=", Level::Trace, "foo::bar", "m", true},
      {"foo= ", Level::Trace, "bar", "m", false},
      {" INFO , foo= Debug ", Level::Debug, "foo", "m", true},
      {"info,foo =debug", Level::Debug, "foo::x", "m", false},  // the name keeps its blank
      {"warn,info", Level::Info, "x", "m", true},  // a later nameless directive replaces the earlier
      {"a=b=c", Level::Error, "a", "m", true},
      {"a=b=c", Level::Warn, "a", "m", false},
  };
  for (const auto& c : cases) {
    std::ostringstream warnings;
    const auto filter = aralog::Filter::parse(c.spec, warnings);
    // Both checks are combined as the adapter applies them: the directives first, then the
    // pattern.
    const bool passes = filter.enabled(c.level, c.target) && filter.matches(c.message);
    EXPECT_EQ(passes, c.passes) << "'" << c.spec << "' " << updater::log::toString(c.level) << " " << c.target
                                << " '" << c.message << "'";
  }
}

TEST(UpdLogFilter, WarningsOnStandardError) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c", "warning: invalid logging spec 'a/b/c', ignoring it (too many '/'s)\n"},
      {"info,foo=loud", "warning: invalid logging spec 'loud', ignoring it\n"},
      {"info,a=b=c", "warning: invalid logging spec 'a=b=c', ignoring it\n"},
      {"info/(", "warning: invalid regex filter - "},
      {"info,updater::states=debug", ""},
  };
  for (const auto& [spec, warning] : cases) {
    std::ostringstream warnings;
    aralog::Filter::parse(spec, warnings);
    // An empty expected text means no warning at all; otherwise only the start is compared,
    // because the regex error's own text follows the fixed prefix.
    if (*warning == '\0') {
      EXPECT_EQ(warnings.str(), "") << spec;
    } else {
      EXPECT_EQ(warnings.str().rfind(warning, 0), 0u) << spec << ": " << warnings.str();
    }
  }
  // A pattern that fails to compile is dropped, while the directives before the slash still apply.
  std::ostringstream warnings;
  const auto filter = aralog::Filter::parse("info/(", warnings);
  EXPECT_FALSE(filter.hasPattern());
  EXPECT_TRUE(filter.enabled(Level::Info, "x"));
}

TEST(UpdLogFilter, MaxLevelIsTheMostVerboseOfAnyDirective) {
  using updater::log::LevelFilter;
  // The most verbose level of any directive wins: "warn,updater::states=trace" gives trace, and an
  // empty spec gives the error fallback.
  const std::pair<const char*, LevelFilter> cases[] = {
      {"info,curl=error", LevelFilter::Info},
      {"warn,updater::states=trace", LevelFilter::Trace},
      {"curl=debug", LevelFilter::Debug},
      {"updater", LevelFilter::Trace},
      {"off", LevelFilter::Off},
      {"", LevelFilter::Error},
  };
  for (const auto& [spec, expected] : cases) {
    std::ostringstream warnings;
    EXPECT_EQ(aralog::Filter::parse(spec, warnings).maxLevel(), expected) << spec;
  }
}

TEST(UpdLogFilter, DirectivesSortedByNameLength) {
  std::ostringstream warnings;
  // Four directives with name lengths 15, 2, 0 and 2 come out as 0, 2, 2, 15, and the stable sort
  // keeps "ab" before "cd" as given.
  const auto filter = aralog::Filter::parse("updater::states=debug,ab=warn,info,cd=error", warnings);
  std::vector<std::string> names;
  for (const auto& d : filter.directives()) names.push_back(d.name.value_or("<all>"));
  EXPECT_EQ(names, (std::vector<std::string>{"<all>", "ab", "cd", "updater::states"}));
}

}  // namespace
