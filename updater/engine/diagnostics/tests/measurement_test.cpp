/*
 * Checks the serialized payload against exact bytes: a fresh record, the packed date fields
 * including the 7-bit year wrap, and the two module-text fields with clearing and truncation.
 * Every test resets the record first, because it is process-wide and would otherwise carry values
 * over from earlier tests.
 */
#include "updater/engine/diagnostics/measurement.h"

#include <gtest/gtest.h>

#include "updater/common/log/capture_log.h"

namespace {

using updater::diagnostics::snapshot;
using namespace std::chrono;

// Bytes 240 onward hold everything except the two 120-byte texts.
std::vector<std::uint8_t> tail(const std::vector<std::uint8_t>& payload) {
  return {payload.begin() + 240, payload.end()};
}

TEST(UpdMeasurement, FreshRecordLayout) {
  updater::diagnostics::resetForTesting();
  const auto payload = snapshot().serialize();
  ASSERT_EQ(payload.size(), 261u);
  // Bytes 0–248 are zero, then the state is 1 and the code 1 is written as 1, 0, 0 in
  // little-endian order, and the last eight reserved bytes are zero.
  std::vector<std::uint8_t> expected(249, 0);
  expected.insert(expected.end(), {1, 1, 0, 0});
  expected.resize(261, 0);
  EXPECT_EQ(payload, expected);
}

TEST(UpdMeasurement, DateBits) {
  struct Case {
    sys_seconds at;
    std::vector<std::uint8_t> date;
  };
  // Traced for the first case: 7 reserved zeros, year 24 as 0011000, month 0011, day 01111, hour
  // 01010, minute 010100 and second 011110 give the bytes 00, 60, DE, A5, 1E.
  const Case cases[] = {
      {sys_days{2024y / March / 15} + 10h + 20min + 30s, {0x00, 0x60, 0xDE, 0xA5, 0x1E}},
      // 2128 - 2000 = 128 keeps only its lowest 7 bits: 0.
      {sys_days{2128y / January / 1}, {0x00, 0x00, 0x42, 0x00, 0x00}},
      {sys_days{2127y / December / 31} + 23h + 59min + 59s, {0x01, 0xFF, 0x3F, 0x7E, 0xFB}},
  };
  for (const auto& c : cases) {
    updater::diagnostics::resetForTesting();
    updater::diagnostics::update_last_update_time(c.at);
    const auto payload = snapshot().serialize();
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin() + 244, payload.begin() + 249), c.date);
    // The state byte is still 1, which shows the date ends exactly at byte 249.
    EXPECT_EQ(payload[249], 1);
  }
}

TEST(UpdMeasurement, ModuleLists) {
  updater::log::CaptureLog capture;
  updater::diagnostics::resetForTesting();
  updater::diagnostics::update_desired_modules({{"alpha", "1.0"}, {"beta", "2.3"}});
  auto payload = snapshot().serialize();
  const std::string text = "(alpha,1.0),(beta,2.3)";
  EXPECT_EQ(std::string(payload.begin() + 120, payload.begin() + 142), text);
  EXPECT_TRUE(std::all_of(payload.begin() + 142, payload.begin() + 240, [](auto b) { return b == 0; }));
  // Updating the desired list leaves the installed field untouched.
  EXPECT_TRUE(std::all_of(payload.begin(), payload.begin() + 120, [](auto b) { return b == 0; }));
  EXPECT_TRUE(capture.contains("Updated desired Modules for Measurement"));

  // A 40-byte text followed by the 22-byte one leaves zeros after the new text.
  updater::diagnostics::update_installed_modules({{"navigation", "10.0.0"}, {"telemetry", "3.2.1-rc"}});
  // Confirms the first text really is longer than the second, so leftover bytes would show up if
  // the field were not cleared.
  ASSERT_EQ(updater::diagnostics::moduleText({{"navigation", "10.0.0"}, {"telemetry", "3.2.1-rc"}}).size(), 40u);
  updater::diagnostics::update_installed_modules({{"alpha", "1.0"}, {"beta", "2.3"}});
  payload = snapshot().serialize();
  EXPECT_EQ(std::string(payload.begin(), payload.begin() + 22), text);
  EXPECT_TRUE(std::all_of(payload.begin() + 22, payload.begin() + 120, [](auto b) { return b == 0; }));

  // 200 bytes are cut at 120, also inside a multi-byte character.
  std::string longName(117, 'x');
  longName += "\xc3\xa9";  // é at bytes 118-119 of the text
  updater::diagnostics::update_desired_modules({{longName, "1"}});
  payload = snapshot().serialize();
  // The formatted text is "(" plus longName plus ",1)", 123 bytes long; its first 120 bytes are
  // exactly "(" and longName.
  const std::string expected = ("(" + longName).substr(0, 120);
  EXPECT_EQ(std::string(payload.begin() + 120, payload.begin() + 240), expected);
  // Twenty 14-byte entries plus 19 commas make 299 bytes, which are cut to 120.
  std::vector<updater::diagnostics::NameVersion> many(20, {"module", "1.0.0"});
  updater::diagnostics::update_desired_modules(many);
  payload = snapshot().serialize();
  EXPECT_EQ(std::string(payload.begin() + 120, payload.begin() + 240),
            updater::diagnostics::moduleText(many).substr(0, 120));
  // An overlong text must not spill into the fields after the text fields.
  EXPECT_EQ(tail(payload), tail(updater::diagnostics::Measurement{}.serialize()));
}

}  // namespace
