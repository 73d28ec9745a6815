#include "ara/log/logging.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using ara::log::LogLevel;

TEST(AraLog, RecordsOfManyThreadsArriveWholeInTheLogFile) {
  char path[] = "/tmp/ara_log_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);

  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A fresh process, so that the sink opens the file named in the environment.
    setenv("ARA_LOG_FILE", path, 1);
    ara::log::InitLogging("TEST", "test app", LogLevel::kVerbose, ara::log::LogMode::kRemote);
    auto& logger = ara::log::CreateLogger("CTXT", "test context");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kRecords; ++i) {
          logger.LogInfo() << "thread " << t << " record " << i << " " << std::string(200, 'x');
        }
      });
    }
    for (auto& th : threads) th.join();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));

  std::ifstream in(path);
  std::set<std::pair<int, int>> seen;
  std::string line;
  const std::string tail = " " + std::string(200, 'x');
  while (std::getline(in, line)) {
    // <time> TEST CTXT info thread <t> record <i> xxx...
    auto head = line.find(" TEST CTXT info thread ");
    ASSERT_NE(head, std::string::npos) << line;
    ASSERT_EQ(line.back(), 'x') << line;
    ASSERT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + head, " TEST CTXT info thread %d record %d", &t, &i), 2) << line;
    ASSERT_EQ(line.size(), head + std::string(" TEST CTXT info thread ").size() + std::to_string(t).size() +
                               std::string(" record ").size() + std::to_string(i).size() + tail.size())
        << line;
    seen.insert({t, i});
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
  unlink(path);
}

TEST(AraLog, SecondInitKeepsFirstApplicationIdAndLoggersKeepWorking) {
  ara::log::testing::CaptureRecords capture;
  auto& early = ara::log::CreateLogger("EARL", "created before init");
  ara::log::InitLogging("FRST", "first", LogLevel::kVerbose, ara::log::LogMode::kRemote);
  auto& between = ara::log::CreateLogger("BETW", "between the inits");
  ara::log::InitLogging("SCND", "second", LogLevel::kError, ara::log::LogMode::kConsole);
  auto& late = ara::log::CreateLogger("LATE", "after both");

  early.LogInfo() << "a";
  between.LogDebug() << "b";
  late.LogVerbose() << "c";

  auto records = capture.Records();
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
  EXPECT_FALSE(warnOnly.IsLogEnabled(LogLevel::kOff));

  warnOnly.LogInfo() << "dropped";
  {
    ara::log::LogStream stream(LogLevel::kError, warnOnly);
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
  logger.LogWarn() << "one\ntwo\n";
  auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, "one\ntwo");
}

}  // namespace
