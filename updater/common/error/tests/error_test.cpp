/*
 * Checks the display and alternate forms of a three-message chain, that context leaves values and
 * the wrapped original alone, the fatal mark, and chains with empty messages.
 */
#include "updater/common/error/error.h"

#include <gtest/gtest.h>

namespace {

updater::Result<int> readNumber(bool ok) {
  if (!ok) return updater::fail("No such file or directory (os error 2)");
  return 7;
}

TEST(UpdError, DisplayShowsOutermostAndAlternateTheWholeChain) {
  auto result = updater::withContext(readNumber(false), "Could not load configuration file /x.toml");
  ASSERT_FALSE(result);
  // context on an lvalue wraps a copy, which the check on result's own message below relies on.
  const auto error = result.error().context("Configuration Error");
  EXPECT_EQ(fmt::format("{}", error), "Configuration Error");
  EXPECT_EQ(fmt::format("{:#}", error),
            "Configuration Error: Could not load configuration file /x.toml: No such file or directory (os error 2)");
  EXPECT_EQ(error.messages().size(), 3u);
  // The copy that was wrapped is unchanged.
  EXPECT_EQ(result.error().message(), "Could not load configuration file /x.toml");
}

TEST(UpdError, ContextLeavesValuesAloneAndKeepsTheFatalMark) {
  auto value = updater::withContext(readNumber(true), "unused");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);

  // The fatal mark is set on the inner error and survives the context added on top.
  const auto error = updater::Error::fatal("Unable to get ROOT cert from cryptoapi").context("init");
  EXPECT_TRUE(error.isFatal());
  EXPECT_FALSE(updater::Error("x").isFatal());
  EXPECT_EQ(updater::Error("").chain(), "");
  // The messages become {"a", ""}, and the separator is still written before the empty inner
  // message.
  EXPECT_EQ(updater::Error("").context("a").chain(), "a: ");
}

}  // namespace
