/*
 * Tests the ara::log library in two ways. The first two tests start the log_probe program as a
 * child process, hand it a log path in a fresh temporary folder under ARA_LOG_FILE, and parse the
 * file the writer produced. The other tests use CaptureRecords inside this process and check the
 * records as values. runProbe is the shared path for the child runs: it waits for the probe to
 * exit and only then reads the file, so the checks see exactly what reached the file by the time
 * the program ended.
 */
#include "ara/log/logging.h"

#include "testing/child_process.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using ara::log::LogLevel;

// Runs the probe program in one of its modes with its log in a fresh file;
// gives its exit code and the file.
struct ProbeRun {
  // Empty when waitForExit gives no value; the tests treat that as a failure before looking at the
  // log.
  std::optional<int> exitCode;
  std::string log;
};

ProbeRun runProbe(const std::string& mode) {
  const edge_testing::TempDir folder("aralog");
  // The log is read back in runProbe while the folder object is still alive.
  const std::string log = folder.path().string() + "/ara.log";
  edge_testing::ChildProcess probe(LOG_PROBE_BINARY, {mode}, {{"ARA_LOG_FILE", log}},
                                   folder.path().string() + "/out.txt");
  ProbeRun run;
  // The 30-second limit keeps a hung probe from stalling the test.
  run.exitCode = probe.waitForExit(std::chrono::seconds(30));
  run.log = edge_testing::readFile(log);
  return run;
}

TEST(AraLog, RecordsOfManyThreadsArriveWholeAndInOrderInTheLogFile) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  const ProbeRun run = runProbe("threads");
  ASSERT_EQ(run.exitCode, 0);

  std::istringstream in(run.log);
  std::vector<int> next(kThreads, 0);
  std::string line;
  // Every probe record ends with a space and 200 'x', so a record cut short or joined to another
  // loses or breaks this tail.
  const std::string tail = " " + std::string(200, 'x');
  while (std::getline(in, line)) {
    // <time> TEST CTXT info thread <t> record <i> xxx...
    auto head = line.find(" TEST CTXT info thread ");
    ASSERT_NE(head, std::string::npos) << line;
    ASSERT_EQ(line.back(), 'x') << line;
    ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    int t = -1, i = -1;
    // The leading space in the format matches the space at head; both numbers must be read.
    ASSERT_EQ(std::sscanf(line.c_str() + head, " TEST CTXT info thread %d record %d", &t, &i), 2) << line;
    // The exact length rejects merged or padded lines and number forms that sscanf would also
    // accept, such as "03" or "+3". For t=3, i=42 the line must be head + 23 + 1 + 8 + 2 + 201 =
    // head + 235 characters long.
    ASSERT_EQ(line.size(), head + std::string(" TEST CTXT info thread ").size() + std::to_string(t).size() +
                               std::string(" record ").size() + std::to_string(i).size() + tail.size())
        << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Each thread's records arrive in the order it logged them, none missing.
    ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << line;
    ++next[static_cast<std::size_t>(t)];
  }
  // Every thread must have delivered all 500 records, none missing at the end of the file.
  EXPECT_EQ(next, std::vector<int>(kThreads, kRecords));
}

// However the program ends, its last records reach the file.
TEST(AraLog, LastRecordsReachTheFileHoweverTheProgramEnds) {
  struct Case {
    std::string mode;
    std::vector<std::string> records;  // in this order
    bool exitsCleanly;
  };
  const std::vector<Case> cases = {
      {"exit", {"CTXT info last record before exit"}, true},
      {"return", {"CTXT info last record before return"}, true},
      // std::terminate runs no exit handlers: the error is written at once,
      // after what its thread queued before it.
      {"terminate", {"CTXT info queued record before the error", "CTXT error last record before terminate"}, false},
      // Logged from an exit handler after the writer stopped.
      {"late", {"CTXT info record while the writer runs", "LATE info written after the writer stopped"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const ProbeRun run = runProbe(c.mode);
    ASSERT_TRUE(run.exitCode.has_value());
    // A terminated probe ends with a nonzero code; the other modes must end with 0.
    EXPECT_EQ(*run.exitCode == 0, c.exitsCleanly) << *run.exitCode;
    // Each record is searched for after the end of the previous match, which enforces the listed
    // order.
    std::size_t from = 0;
    for (const auto& record : c.records) {
      const auto at = run.log.find(record, from);
      ASSERT_NE(at, std::string::npos) << record << " in:\n" << run.log;
      from = at + record.size();
    }
  }
}

// The early logger is created before any init, and it still reports the first application id.
TEST(AraLog, SecondInitKeepsFirstApplicationIdAndLoggersKeepWorking) {
  ara::log::testing::CaptureRecords capture;
  auto& early = ara::log::CreateLogger("EARL", "created before init");
  ara::log::InitLogging("FRST", "first", LogLevel::kVerbose, ara::log::LogMode::kRemote);
  auto& between = ara::log::CreateLogger("BETW", "between the inits");
  // This second call is ignored: its id, its kError level and console mode do not apply, so the
  // later debug and verbose records still arrive.
  ara::log::InitLogging("SCND", "second", LogLevel::kError, ara::log::LogMode::kConsole);
  auto& late = ara::log::CreateLogger("LATE", "after both");

  early.LogInfo() << "a";
  between.LogDebug() << "b";
  late.LogVerbose() << "c";

  auto records = capture.Records();
  // All three records are present, so loggers made before, between and after the inits all write.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(ara::log::testing::ApplicationId(), "FRST");
  for (const auto& r : records) EXPECT_EQ(r.appId, "FRST");
  EXPECT_EQ(records[0].contextId, "EARL");
  EXPECT_EQ(records[1].contextId, "BETW");
  EXPECT_EQ(records[2].contextId, "LATE");
  EXPECT_EQ(records[2].level, LogLevel::kVerbose);
}

TEST(AraLog, LevelsFilterAndStreamsFormatValues) {
  ara::log::testing::CaptureRecords capture;
  auto& warnOnly = ara::log::CreateLogger("WARN", "warn and above", LogLevel::kWarn);
  EXPECT_TRUE(warnOnly.IsLogEnabled(LogLevel::kFatal));
  EXPECT_TRUE(warnOnly.IsLogEnabled(LogLevel::kWarn));
  EXPECT_FALSE(warnOnly.IsLogEnabled(LogLevel::kInfo));
  // kOff is never reported as enabled.
  EXPECT_FALSE(warnOnly.IsLogEnabled(LogLevel::kOff));

  // Info is below the logger's kWarn threshold, so this record is dropped.
  warnOnly.LogInfo() << "dropped";
  {
    // The stream is built directly with kError and goes out of scope at the closing brace, before
    // Records is read.
    ara::log::LogStream stream(LogLevel::kError, warnOnly);
    // The uint8_t must print as the number 7, not as a character, and true must print as the word
    // true.
    stream << "n=" << -12 << " u=" << 42u << " big=" << 18446744073709551615ull << " b=" << true
           << " byte=" << static_cast<std::uint8_t>(7);
  }
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "n=-12 u=42 big=18446744073709551615 b=true byte=7");
  EXPECT_EQ(records[0].level, LogLevel::kError);
}

TEST(AraLog, TrailingLineEndIsDroppedAndInnerOnesKeptOnOneLine) {
  ara::log::testing::CaptureRecords capture;
  auto& logger = ara::log::CreateLogger("LINE", "lines");
  // Only the final line end is removed; the inner one stays in the record text.
  logger.LogWarn() << "one\ntwo\n";
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "one\ntwo");
}

}  // namespace
