/*
 * Checks quoting and escaping, None for an empty optional, lists in both forms, and the unit and
 * fraction chosen by durationText.
 */
#include "updater/common/debug/debug_writer.h"

#include <gtest/gtest.h>

namespace {

using updater::debug::debugString;

TEST(UpdDebugWriter, TextsAreQuotedAndEscaped) {
  EXPECT_EQ(debugString(std::string("a\"b\\c\nd\x01")), "\"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(debugString(std::optional<std::string>{}), "None");
  EXPECT_EQ(debugString(std::vector<std::uint8_t>{1, 2}), "[1, 2]");
  // In the alternate form the 5 inside Some sits one level deeper than the list's entries.
  EXPECT_EQ(debugString(std::vector<std::optional<int>>{5}, true), "[\n    Some(\n        5,\n    ),\n]");
}

}  // namespace

#include "updater/common/debug/duration.h"

namespace {

TEST(UpdDebugWriter, Durations) {
  using namespace std::chrono_literals;
  EXPECT_EQ(updater::debug::durationText(7200s), "7200s");
  // 1500ms is 1500000000ns, which gives whole 1 and fraction 500000000, trimmed to 5.
  EXPECT_EQ(updater::debug::durationText(1500ms), "1.5s");
  EXPECT_EQ(updater::debug::durationText(0s), "0ns");
  EXPECT_EQ(updater::debug::durationText(250ms), "250ms");
  EXPECT_EQ(updater::debug::durationText(20us), "20µs");
}

}  // namespace
