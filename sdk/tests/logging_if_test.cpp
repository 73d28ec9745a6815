/*
 * Tests the C logging interface, where InitIF and DeInitIF, and StartLoggingIF and StopLoggingIF,
 * add and remove named loggers in the global LogMap guarded by MapMutex, and LogIF and writeLog
 * turn numeric verbosities into ara::log levels. Each case reads what was written through a record
 * capture, and its teardown stops the SDK's and the user's logging, so no case starts with a
 * context left by another. The last case checks that the SDK's own logging lines reach the same
 * records with their levels.
 */
#include "clsdk/logging_if.h"

#include <gtest/gtest.h>

#include "ara/log/logging.h"
#include "sdk/src/logging/sdk_log.h"

namespace {

using ara::log::LogLevel;

// LogMap is shared global state, so even a lookup takes the shared lock.
bool inMap(const std::string& name) {
  std::shared_lock lock(MapMutex);
  return LogMap.count(name) == 1;
}

class LoggingIf : public ::testing::Test {
 protected:
  void TearDown() override {
    DeInitIF();
    StopLoggingIF("USER");
  }
  ara::log::testing::CaptureRecords capture;
};

// Before InitIF, neither LogIF nor writeLog produces a record.
TEST_F(LoggingIf, NothingIsWrittenBeforeInit) {
  LogIF(FENNIC_ERROR, "too early");
  writeLog(2, "CLSDK", 0, "too early");
  EXPECT_TRUE(capture.Records().empty());
}

TEST_F(LoggingIf, RecordsCarryDivuAndClsdkWithMappedLevels) {
  InitIF();
  InitIF();  // a second call changes nothing
  struct Case {
    int verbosity;
    LogLevel level;
  } cases[] = {{0, LogLevel::kVerbose}, {1, LogLevel::kDebug}, {2, LogLevel::kInfo}, {3, LogLevel::kWarn},
               {4, LogLevel::kError},   {5, LogLevel::kFatal}, {7, LogLevel::kInfo}, {-1, LogLevel::kInfo}};
  for (const auto& c : cases) LogIF(static_cast<fennicVerbosity>(c.verbosity), "m");
  auto records = capture.Records();
  // One record per call: the repeated InitIF adds no second logger that would double the output.
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].appId, "DIVU");
    EXPECT_EQ(records[i].contextId, "CLSDK");
    EXPECT_EQ(records[i].level, cases[i].level) << "verbosity " << cases[i].verbosity;
  }
}

TEST_F(LoggingIf, StartLoggingInitialisesAndKeepsFirstLogger) {
  StartLoggingIF("USER");
  EXPECT_TRUE(inMap("CLSDK"));
  EXPECT_TRUE(inMap("USER"));
  const ara::log::Logger* first = nullptr;
  {
    std::shared_lock lock(MapMutex);
    // The logger's address shows whether a second StartLoggingIF replaces the entry.
    first = &LogMap.at("USER");
  }
  StartLoggingIF("USER");
  {
    std::shared_lock lock(MapMutex);
    EXPECT_EQ(&LogMap.at("USER"), first);
  }
  // writeLog uses the same mapping as LogIF: verbosity 4 gives Error.
  writeLog(4, "USER", 0, "to the user context");
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].contextId, "USER");
  EXPECT_EQ(records[0].level, LogLevel::kError);

  // Ending the SDK's logging keeps the user's context.
  DeInitIF();
  EXPECT_FALSE(inMap("CLSDK"));
  EXPECT_TRUE(inMap("USER"));
}

TEST_F(LoggingIf, MissingContextIsReplacedByAWarning) {
  InitIF();
  // An unknown context name yields a Warn record in CLSDK with a fixed text instead of the
  // message.
  writeLog(2, "NOPE", 0, "lost");
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].contextId, "CLSDK");
  EXPECT_EQ(records[0].level, LogLevel::kWarn);
  EXPECT_EQ(records[0].text, "Log skipped because of missing entry in map");
}

TEST_F(LoggingIf, AfterStoppingClsdkNothingIsWritten) {
  InitIF();
  // With CLSDK stopped, neither the message nor the missing-context warning appears, and null
  // arguments produce nothing either.
  StopLoggingIF("CLSDK");
  LogIF(FENNIC_ERROR, "gone");
  writeLog(2, "NOPE", 0, "gone too");
  StartLoggingIF(nullptr);
  LogIF(FENNIC_ERROR, nullptr);
  EXPECT_TRUE(capture.Records().empty());
}

TEST_F(LoggingIf, SdkLinesUseTheirLevel) {
  using fennic::clsdk::logging::LogLevel;
  fennic::clsdk::logging::Logger::init();
  fennic::clsdk::logging::Log(LogLevel::Warn) << "value " << 42;
  fennic::clsdk::logging::log(LogLevel::Error, "formatted {}", 7);
  // A level outside the enum converts to verbosity 1; the conversion itself writes no record,
  // hence the count of 2 below.
  EXPECT_EQ(fennic::clsdk::logging::convertLogLevelToVerbosity(static_cast<LogLevel>(9)), 1);
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "value 42");
  EXPECT_EQ(records[0].level, ara::log::LogLevel::kWarn);
  EXPECT_EQ(records[1].text, "formatted 7");
}

}  // namespace
