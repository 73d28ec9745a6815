/*
 * Tests the Options store. A second add of a key that already exists within one value kind is
 * refused and keeps the first value, but each kind keeps its own keys. Getters fall back to the
 * given default or to an empty value, and key lists come back in the order the keys were added.
 */
#include "clsdk/options.h"

#include <gtest/gtest.h>

namespace {

using fennic::clsdk::Options;
using Keys = std::vector<std::string>;

TEST(Options, FirstValueOfAKeyWinsWithinItsKind) {
  Options options;
  EXPECT_TRUE(options.addUInt32Option("n", 7));
  // Refused, so the first value 7 stays, as the getter below confirms.
  EXPECT_FALSE(options.addUInt32Option("n", 9));
  EXPECT_TRUE(options.addUInt64Option("n", 9));  // another kind is another option
  EXPECT_TRUE(options.addStringOption("", "empty keys are accepted"));
  EXPECT_EQ(options.getUInt32Option("n"), 7u);
  EXPECT_EQ(options.getUInt64Option("n"), 9u);
  EXPECT_EQ(options.getUInt32OptionKeys(), Keys{"n"});
  EXPECT_EQ(options.getStringOptionKeys(), Keys{""});
}

TEST(Options, GettersGiveDefaultsAndKeysKeepTheirOrder) {
  Options options;
  EXPECT_FALSE(options.getRetainFlag());
  EXPECT_TRUE(options.getBoolOption("x", true));
  EXPECT_EQ(options.getSInt32Option("x", -3), -3);
  EXPECT_EQ(options.getSInt64Option("x", -4), -4);
  EXPECT_TRUE(options.getBytesOption("x").empty());
  EXPECT_TRUE(options.getStringOption("x").empty());
  // The keys are added out of alphabetical order, so the key list below shows insertion order
  // rather than sorted order.
  for (const char* key : {"z", "a", "m"}) options.addBoolOption(key, false);
  options.addBytesOption("b", {1, 2});
  options.addSInt64Option("s", -1);
  options.setRetainFlag(true);
  EXPECT_EQ(options.getBoolOptionKeys(), (Keys{"z", "a", "m"}));
  EXPECT_FALSE(options.getBoolOption("a", true));
  EXPECT_EQ(options.getBytesOption("b"), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(options.getSInt64Option("s"), -1);
  EXPECT_TRUE(options.getRetainFlag());
}

}  // namespace
