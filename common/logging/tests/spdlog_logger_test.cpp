// The spdlog logger and its ara::log sink, with records captured from the
// ara::log stand-in.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <ara/log/logging.h>

#include "common/logging/ara_sink.h"
#include "common/logging/log.h"
#include "common/logging/spdlog_logger.h"
#include "common/logging/tests/peer_library.h"

namespace {

using ara::log::LogLevel;
using ara::log::testing::Record;

// Builds the tag the sink puts first, from the kernel thread id of the calling thread; it matches
// only records written on that same thread.
std::string threadTag() { return "[Thread#" + std::to_string(::syscall(SYS_gettid)) + "]"; }

// One logger per case: spdlog's registry holds one logger "ara", so it is
// dropped again at the end of each case.
class SpdLogLoggerTest : public ::testing::Test {
 protected:
  // Capture starts before the logger exists, so the check in TearDown covers its construction as
  // well.
  void SetUp() override {
    ::testing::internal::CaptureStdout();
    logger_ = std::make_shared<logging::SpdLogLogger>("StKp");
    std::shared_ptr<logging::Logger> asBase = logger_;
    Logging::SetLogger(asBase);
    Logging::SetLogLevel(logging::trace);
  }

  // drop frees the name "ara" in spdlog's registry; without it the next case's SetUp would throw
  // when it builds its logger.
  void TearDown() override {
    std::shared_ptr<logging::Logger> none;
    Logging::SetLogger(none);
    logger_.reset();
    spdlog::drop("ara");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing goes to the console";
  }

  // Records on the logger's own context.
  std::vector<Record> ownRecords() const {
    std::vector<Record> own;
    for (auto& r : capture_.Records()) {
      // Leaves out the "KRPX" records and any other context.
      if (r.contextId == "StKp") own.push_back(r);
    }
    return own;
  }

  ara::log::testing::CaptureRecords capture_;
  std::shared_ptr<logging::SpdLogLogger> logger_;
};

// SetUp has already built the logger, so these are the two records its constructor wrote, "KRPX"
// first; the application id is the logger's name.
TEST_F(SpdLogLoggerTest, FirstRecordsStartLoggingOnKrpxAndTheOwnContext) {
  const auto records = capture_.Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].contextId, "KRPX");
  EXPECT_EQ(records[0].text, "Start logging");
  EXPECT_EQ(records[0].level, LogLevel::kInfo);
  EXPECT_EQ(records[1].contextId, "StKp");
  EXPECT_EQ(records[1].text, "Start logging");
  EXPECT_EQ(ara::log::testing::ApplicationId(), "StKp");
  EXPECT_EQ(ara::log::testing::ApplicationDescription(), "IoT modules");
}

TEST_F(SpdLogLoggerTest, RecordTextIsThreadSourceAndMessage) {
  // Drops the "Start logging" records, so the call below gives the only own record.
  capture_.Clear();
  const int line = __LINE__;
  Logging::Log("/some/dir/caller.cpp", line, "callerFunction", logging::info, "value %s %d", "v", 12);
  const auto own = ownRecords();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].appId, "StKp");
  EXPECT_EQ(own[0].level, LogLevel::kInfo);
  // Only the file name of the path is kept: "/some/dir/caller.cpp" appears as "caller.cpp".
  EXPECT_EQ(own[0].text, threadTag() + " [caller.cpp:callerFunction:" + std::to_string(line) + "] - value v 12");
}

// Each row gives a numeric level, the ara level a record logged at it gets, what getLevel returns
// after setLevel with it, and the ara level the sink gives a raw spdlog level of that number. 9
// and -1 become error in the logger but info in the sink.
TEST_F(SpdLogLoggerTest, LevelTable) {
  struct Row {
    int level;
    LogLevel throughLog;
    int afterSetLevel;
    LogLevel inSink;
  };
  const Row rows[] = {
      {0, LogLevel::kVerbose, 0, LogLevel::kVerbose}, {1, LogLevel::kDebug, 1, LogLevel::kDebug},
      {2, LogLevel::kInfo, 2, LogLevel::kInfo},       {3, LogLevel::kWarn, 3, LogLevel::kWarn},
      {4, LogLevel::kError, 4, LogLevel::kError},     {5, LogLevel::kFatal, 5, LogLevel::kFatal},
      {6, LogLevel::kInfo, 6, LogLevel::kInfo},       {9, LogLevel::kError, 4, LogLevel::kInfo},
      {-1, LogLevel::kError, 4, LogLevel::kInfo},
  };
  spdlog::sinks::ara_sink<std::mutex> sink("StKp");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    const auto level = static_cast<logging::LogLevel>(row.level);

    // Resetting to trace first keeps the previous row's setLevel from filtering this row's record.
    logger_->setLevel(logging::trace);
    capture_.Clear();
    logger_->log("f.cpp", 1, "fn", level, "through log");
    auto own = ownRecords();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].level, row.throughLog);

    logger_->setLevel(level);
    // The out-of-range 9 and -1 read back as 4, the error level.
    EXPECT_EQ(logger_->getLevel(), row.afterSetLevel);

    capture_.Clear();
    // Feeds the sink directly with the raw number, so 9 and -1 reach it without the logger's
    // mapping; like 6, they arrive as kInfo.
    sink.log(spdlog::details::log_msg("ara", static_cast<spdlog::level::level_enum>(row.level), "in sink"));
    own = ownRecords();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].level, row.inSink);
  }
}

// The logger's own level filters calls made straight to log, without the Logging front end.
TEST_F(SpdLogLoggerTest, LoggerLevelFiltersRecords) {
  logger_->setLevel(logging::error);
  capture_.Clear();
  logger_->log("f.cpp", 1, "fn", logging::warn, "dropped");
  logger_->log("f.cpp", 1, "fn", logging::error, "kept");
  const auto own = ownRecords();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_NE(own[0].text.find("- kept"), std::string::npos);
}

TEST_F(SpdLogLoggerTest, LongMessageArrivesWhole) {
  const std::string message(1000, 'm');
  capture_.Clear();
  // 1000 characters pass through string_format, spdlog and the sink and must arrive without
  // truncation.
  Logging::Log("f.cpp", 3, "fn", logging::info, "%s", message.c_str());
  const auto own = ownRecords();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].text, threadTag() + " [f.cpp:fn:3] - " + message);
}

// SetUp's logger already holds the name "ara", so this constructor throws; the first logger stays
// in place, as the write below shows.
TEST_F(SpdLogLoggerTest, SecondLoggerIsRefusedBySpdlog) {
  try {
    logging::SpdLogLogger second("StKp");
    FAIL() << "a second logger \"ara\" was made";
  } catch (const spdlog::spdlog_ex& e) {
    EXPECT_STREQ(e.what(), "logger with name 'ara' already exists");
  }
  // The first one still writes.
  capture_.Clear();
  Logging::Log("f.cpp", 1, "fn", logging::info, "still here");
  EXPECT_EQ(ownRecords().size(), 1u);
}

TEST_F(SpdLogLoggerTest, StopLoggingWhenTheLoggerGoes) {
  std::shared_ptr<logging::Logger> none;
  Logging::SetLogger(none);
  // The process-wide pointer and the fixture's reference are both released before the drop; after
  // that, "Stop logging" is the logger's last own record.
  logger_.reset();
  spdlog::drop("ara");
  const auto own = ownRecords();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back().text, "Stop logging");
}

TEST_F(SpdLogLoggerTest, SharedLibraryLogsThroughTheSameLoggerAndLevel) {
  // The same address shows that Logging::log_level_ is one object across the library boundary.
  EXPECT_EQ(peerLevelAddress(), &Logging::log_level_);
  Logging::SetLogLevel(logging::warn);
  capture_.Clear();
  // The call is made and formatted inside the library, so what is kept depends on the shared
  // threshold and logger.
  peerLog(logging::info, "below");
  EXPECT_TRUE(ownRecords().empty());
  Logging::SetLogLevel(logging::info);
  peerLog(logging::info, "above");
  const auto own = ownRecords();
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].text, threadTag() + " [peer.cpp:peerLog:7] - peer above");
}

// 8000 records from 8 threads: each must end with the fixed tail, and every thread and record pair
// must appear once.
TEST_F(SpdLogLoggerTest, ConcurrentRecordsArriveWhole) {
  constexpr int kThreads = 8;
  constexpr int kRecords = 1000;
  capture_.Clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kRecords; ++i) {
        Logging::Log("f.cpp", 9, "worker", logging::info, "thread %d record %d of %s", t, i, "a fixed tail");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  for (const auto& r : ownRecords()) {
    const auto at = r.text.find("] - ");
    ASSERT_NE(at, std::string::npos) << r.text;
    // " of a fixed tail" is 16 characters, so it must sit at the very end; a record cut short or
    // joined with another fails here.
    ASSERT_EQ(r.text.rfind(" of a fixed tail"), r.text.size() - 16) << r.text;
    seen.insert(r.text.substr(at + 4));
  }
  // The set removes duplicates, so 8000 distinct messages means none was lost or doubled.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

}  // namespace
