/*
 * Tests ComponentLogger by logging through component and KPI loggers and checking the records the
 * ara::log capture receives: their text, ara level and ids. setLogLevel changes every logger in
 * the process, so the fixture resets spdlog's process-wide level to info before each case;
 * otherwise one case's level would carry into the next. The cases cover the twelve-column name
 * prefix, the unprefixed KPI line, sharing of loggers by name, level words in any case, and the
 * mapping of spdlog levels to ara levels.
 */
#include "routinegate/core/logging/component_logger.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "routinegate/core/logging/ara_sink.h"

namespace {

using ara::log::LogLevel;
using ara::log::testing::CaptureRecords;
using ara::log::testing::Record;

class ComponentLoggerTest : public ::testing::Test {
 protected:
  // The level is process-wide; start every case from the default.
  void SetUp() override { spdlog::set_level(spdlog::level::info); }

  // Returns a copy of the capture's records at the time of the call, so logging done afterwards
  // does not change what a case already holds.
  std::vector<Record> records() const { return capture_.Records(); }

  CaptureRecords capture_;
};

TEST_F(ComponentLoggerTest, PrefixesComponentNamePaddedAndCutToTwelve) {
  struct Case {
    std::string component;
    std::string expected;
  };
  // The prefix is always twelve columns wide. "HealthConn" has ten characters and is padded with
  // two spaces. "ComponentNameTooLong" is cut to its first twelve characters, "ComponentNam".
  const Case cases[] = {
      {"HealthConn", "[HealthConn  ] hello 7"},
      {"ComponentNameTooLong", "[ComponentNam] hello 7"},
  };
  for (const auto& c : cases) {
    // Cleared in each pass so the size check counts only the record of that pass.
    capture_.Clear();
    logging::ComponentLogger log(c.component);
    log->info("hello {}", 7);
    const auto recs = records();
    ASSERT_EQ(recs.size(), 1u) << c.component;
    EXPECT_EQ(recs[0].text, c.expected);
    EXPECT_EQ(recs[0].level, LogLevel::kInfo);
    EXPECT_EQ(recs[0].appId, "RTGT");
    EXPECT_EQ(recs[0].contextId, "CTX0");
  }
}

TEST_F(ComponentLoggerTest, KpiLineIsMessageAloneAtInfo) {
  logging::ComponentLogger log("HealthConn");
  log.kpi()->info("KPI: registered after {} ms", 12);
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text, "KPI: registered after 12 ms");
  EXPECT_EQ(recs[0].level, LogLevel::kInfo);
}

// Loggers are shared by name, so a and b get the same object and c gets another. There is one KPI
// logger for all components.
TEST_F(ComponentLoggerTest, ComponentsOfOneNameShareOneLogger) {
  logging::ComponentLogger a("IotConn");
  logging::ComponentLogger b("IotConn");
  logging::ComponentLogger c("PlatfConn");
  EXPECT_EQ(a.logger(), b.logger());
  EXPECT_NE(a.logger(), c.logger());
  EXPECT_EQ(a.kpi(), c.kpi());
}

TEST_F(ComponentLoggerTest, DefaultLevelIsInfo) {
  logging::ComponentLogger log("Main");
  log->debug("hidden");
  log->warn("shown");
  const auto recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text, "[Main        ] shown");
  EXPECT_EQ(recs[0].level, LogLevel::kWarn);
}

TEST_F(ComponentLoggerTest, LevelWordInAnyCaseAppliesToEveryLogger) {
  logging::ComponentLogger main("Main");
  logging::ComponentLogger other("EnvVars");
  std::string word = "DEBUG";
  main.setLogLevel(word);
  EXPECT_EQ(word, "debug");
  other->debug("now visible");
  // The confirmation and the debug line from the other component both appear, which shows that the
  // new level reached loggers other than the one that was called.
  EXPECT_TRUE(capture_.Contains("[Main        ] Log-level threshold set to debug"));
  EXPECT_TRUE(capture_.Contains("[EnvVars     ] now visible"));
  EXPECT_EQ(records().back().level, LogLevel::kDebug);

  // Loggers made after the change take the new level as well.
  logging::ComponentLogger later("grpc_server");
  later->debug("late debug");
  EXPECT_TRUE(capture_.Contains("late debug"));
}

TEST_F(ComponentLoggerTest, RaisingTheThresholdHidesItsOwnConfirmation) {
  logging::ComponentLogger log("Main");
  std::string word = "error";
  log.setLogLevel(word);
  EXPECT_EQ(word, "error");
  log->warn("hidden warning");
  log->error("shown error");
  const auto recs = records();
  // Only the error arrives. The warning and the confirmation of the change were both below the new
  // error threshold and were dropped.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text, "[Main        ] shown error");
  EXPECT_EQ(recs[0].level, LogLevel::kError);
}

TEST_F(ComponentLoggerTest, UnknownLevelWordWarnsAndKeepsLevel) {
  logging::ComponentLogger log("Main");
  std::string word = "Loud";
  log.setLogLevel(word);
  // The word is lower-cased only on success, so an unknown word comes back exactly as given, and
  // the warning keeps its original spelling.
  EXPECT_EQ(word, "Loud");
  EXPECT_TRUE(capture_.Contains("[Main        ] Not able to set log-level threshold Loud"));
  EXPECT_EQ(records().back().level, LogLevel::kWarn);
  log->debug("still hidden");
  EXPECT_FALSE(capture_.Contains("still hidden"));
}

TEST_F(ComponentLoggerTest, EveryLevelWordMapsToItsAraLevel) {
  logging::ComponentLogger log("Main");
  std::string verbose = "verbose";
  log.setLogLevel(verbose);
  struct Case {
    spdlog::level::level_enum level;
    LogLevel ara;
  };
  // Trace maps to kVerbose and critical to kFatal; the other levels map to the ara level of the
  // same name.
  const Case cases[] = {
      {spdlog::level::trace, LogLevel::kVerbose}, {spdlog::level::debug, LogLevel::kDebug},
      {spdlog::level::info, LogLevel::kInfo},     {spdlog::level::warn, LogLevel::kWarn},
      {spdlog::level::err, LogLevel::kError},     {spdlog::level::critical, LogLevel::kFatal},
  };
  for (const auto& c : cases) {
    capture_.Clear();
    log->log(c.level, "x");
    const auto recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, c.ara) << static_cast<int>(c.level);
  }
  // off maps to kOff. Values outside spdlog's enumeration, such as 7 and -1, fall back to kWarn.
  EXPECT_EQ(logging::detail::toAraLevel(spdlog::level::off), LogLevel::kOff);
  EXPECT_EQ(logging::detail::toAraLevel(static_cast<spdlog::level::level_enum>(7)), LogLevel::kWarn);
  EXPECT_EQ(logging::detail::toAraLevel(static_cast<spdlog::level::level_enum>(-1)), LogLevel::kWarn);
}

// "NoLog" works in mixed case. Because a level word applies to every logger, even critical lines
// are dropped on both the component logger and the KPI logger.
TEST_F(ComponentLoggerTest, NologSilencesEverything) {
  logging::ComponentLogger log("Main");
  std::string word = "NoLog";
  log.setLogLevel(word);
  log->critical("nothing");
  log.kpi()->critical("nothing either");
  EXPECT_TRUE(records().empty());
}

}  // namespace
