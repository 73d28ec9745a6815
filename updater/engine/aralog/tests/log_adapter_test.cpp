/*
 * Drives the adapter through the logging macros with ara::log's capture hooks. It checks the level
 * mapping, the "MAIN" context, the pattern and NUL escaping, and that records cut by a directive
 * or by the maximum level are never formatted. A FormatCounter argument counts how often it is
 * turned into text.
 */
#include "updater/engine/aralog/log_adapter.h"

#include <gtest/gtest.h>

#include <ara/log/logging.h>

#include <atomic>
#include <sstream>

#include "updater/common/log/format_counter.h"
#include "updater/common/log/log.h"

namespace {

std::atomic<int> g_formatted{0};
const updater::log::FormatCounter Counted{&g_formatted};

}  // namespace

namespace {

using ara::log::LogLevel;

aralog::Filter filter(const char* spec) {
  std::ostringstream warnings;
  return aralog::Filter::parse(spec, warnings);
}

TEST(UpdLogAdapter, SendsTheMessageAloneAtTheMappedLevelAndNeverFormatsRejectedRecords) {
  ara::log::testing::CaptureRecords capture;
  // Everything passes at trace except targets starting with "quiet", and the pattern drops
  // messages whose first character is x.
  aralog::LogAdapter::init(filter("trace,quiet=off/^[^x]"), "UPDT", "IOT Updater");
  EXPECT_EQ(ara::log::testing::ApplicationId(), "UPDT");

  UPD_ERROR("updater", "e {}", 1);
  UPD_WARN("updater", "w {}", 2);
  UPD_INFO("updater", "i {}", 3);
  UPD_DEBUG("updater", "d {}", 4);
  UPD_TRACE("updater", "t {}", 5);
  UPD_INFO("updater", "x is filtered by the pattern");
  // The NUL argument reaches ara::log as the two characters backslash and zero.
  UPD_INFO("updater", "nul{}inside", std::string_view("\0", 1));

  g_formatted = 0;
  // The quiet=off directive rejects this record before formatting, so the counter stays at zero.
  UPD_ERROR("quiet::module", "{}", Counted);
  EXPECT_EQ(g_formatted, 0);
  UPD_ERROR("loud", "{}", Counted);
  EXPECT_EQ(g_formatted, 1);

  const auto records = capture.Records();
  std::vector<std::pair<LogLevel, std::string>> got;
  for (const auto& r : records) {
    EXPECT_EQ(r.contextId, "MAIN");
    got.emplace_back(r.level, r.text);
  }
  const std::vector<std::pair<LogLevel, std::string>> expected{
      {LogLevel::kError, "e 1"},   {LogLevel::kWarn, "w 2"},           {LogLevel::kInfo, "i 3"},
      {LogLevel::kDebug, "d 4"},   {LogLevel::kVerbose, "t 5"},        {LogLevel::kInfo, "nul\\0inside"},
      {LogLevel::kError, "counted"}};
  EXPECT_EQ(got, expected);
}

TEST(UpdLogAdapter, ATargetsMoreVerboseDirectiveStillPassesWhileTheRestIsCutUnformatted) {
  ara::log::testing::CaptureRecords capture;
  aralog::LogAdapter::init(filter("info,updater::states=debug"), "UPDT", "IOT Updater");
  // The facade's maximum is the debug level of the updater::states directive, not the info level
  // of the rest.
  EXPECT_EQ(updater::log::maxLevel(), updater::log::LevelFilter::Debug);

  g_formatted = 0;
  UPD_DEBUG("updater::states::check", "{} passes", Counted);
  UPD_DEBUG("updater::runtime", "{}", Counted);
  UPD_TRACE("updater::states::check", "{}", Counted);
  UPD_INFO("updater::runtime", "{} too", Counted);
  // Only the two passing records are formatted: the trace record exceeds the maximum level, and
  // the debug record of updater::runtime fails the info directive.
  EXPECT_EQ(g_formatted, 2);

  std::vector<std::pair<LogLevel, std::string>> got;
  for (const auto& r : capture.Records()) got.emplace_back(r.level, r.text);
  const std::vector<std::pair<LogLevel, std::string>> expected{{LogLevel::kDebug, "counted passes"},
                                                               {LogLevel::kInfo, "counted too"}};
  EXPECT_EQ(got, expected);
}

TEST(UpdLogAdapter, SecondInitStopsTheProgram) {
  // The second init ends the process with exit code 101.
  EXPECT_EXIT(
      {
        aralog::LogAdapter::init(filter("info"), "UPDT", "IOT Updater");
        aralog::LogAdapter::init(filter("info"), "UPDT", "IOT Updater");
      },
      ::testing::ExitedWithCode(101), "");
}

TEST(UpdLogAdapter, OffSuppressesEvenPanics) {
  ara::log::testing::CaptureRecords capture;
  aralog::LogAdapter::init(filter("OFF"), "UPDT", "IOT Updater");
  // With "OFF" the only directive is off, so even a panic record is dropped.
  UPD_ERROR("panic", "thread 'main' panicked at 'x': a.cpp:1");
  UPD_ERROR("updater", "Failed to start: x");
  EXPECT_TRUE(capture.Records().empty());
}

}  // namespace
