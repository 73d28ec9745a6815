// Logging::Log and the process-wide logger and threshold, against a logger
// that records what it is handed.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/logging/log.h"
#include "common/logging/tests/recording_logger.h"

namespace {

using logging::testing::RecordingLogger;

class LogFrontEndTest : public ::testing::Test {
 protected:
  void install(std::shared_ptr<logging::Logger> logger) {
    Logging::SetLogger(logger);
    Logging::SetLogLevel(logging::trace);
  }
  // Clears the process-wide logger and puts the threshold back to trace, so no case passes its
  // RecordingLogger or level on to the next.
  void TearDown() override {
    std::shared_ptr<logging::Logger> none;
    Logging::SetLogger(none);
    Logging::SetLogLevel(logging::trace);
  }
};

// With no logger installed, Log returns without a word, even at error level.
TEST_F(LogFrontEndTest, WritesNothingWithoutALogger) {
  ::testing::internal::CaptureStderr();
  Logging::Log("f.cpp", 1, "fn", logging::error, "no logger %d", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogFrontEndTest, HandsFileLineFunctionLevelAndMessageToTheLogger) {
  auto logger = std::make_shared<RecordingLogger>();
  install(logger);
  Logging::Log("dir/f.cpp", 42, "fn", logging::warn, "%s=%d %.1f", "x", -3, 2.5);
  const auto calls = logger->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].file, "dir/f.cpp");
  EXPECT_EQ(calls[0].line, 42);
  EXPECT_EQ(calls[0].function, "fn");
  EXPECT_EQ(calls[0].level, logging::warn);
  EXPECT_EQ(calls[0].message, "x=-3 2.5");
}

TEST_F(LogFrontEndTest, DropsRecordsBelowTheThresholdWithoutFormatting) {
  auto logger = std::make_shared<RecordingLogger>();
  install(logger);
  Logging::SetLogLevel(logging::warn);
  // Setting the process threshold also reaches the installed logger's own level.
  EXPECT_EQ(logger->getLevel(), logging::warn);
  // Formatting this would read through an invalid pointer.
  const char* const invalid = reinterpret_cast<const char*>(1);
  // Passes only if the threshold check comes before any formatting of the arguments.
  Logging::Log("f.cpp", 1, "fn", logging::info, "%s", invalid);
  Logging::Log("f.cpp", 2, "fn", logging::warn, "at %s", "warn");
  const auto calls = logger->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, "at warn");
}

TEST_F(LogFrontEndTest, FormatWithoutArgumentsIsTheMessageUnchanged) {
  auto logger = std::make_shared<RecordingLogger>();
  install(logger);
  // With no arguments after the format, the percent signs survive, so no printf formatting is
  // applied.
  Logging::Log("f.cpp", 1, "fn", logging::info, "100% %s %d");
  ASSERT_EQ(logger->calls().size(), 1u);
  EXPECT_EQ(logger->calls()[0].message, "100% %s %d");
}

TEST_F(LogFrontEndTest, EmptyFormatWritesNothingAtAnyLevel) {
  auto logger = std::make_shared<RecordingLogger>();
  install(logger);
  // Levels 0 to 6 and the out-of-range 9 are treated alike; empty and null formats are dropped
  // with or without arguments.
  for (int level : {0, 2, 4, 6, 9}) {
    Logging::Log("f.cpp", 1, "fn", static_cast<logging::LogLevel>(level), "");
    Logging::Log("f.cpp", 1, "fn", static_cast<logging::LogLevel>(level), "", 1);
    Logging::Log("f.cpp", 1, "fn", static_cast<logging::LogLevel>(level), nullptr);
  }
  EXPECT_TRUE(logger->calls().empty());
}

TEST_F(LogFrontEndTest, FailuresBecomeOneStderrLineAndReturn) {
  struct Case {
    const char* name;
    bool loggerThrows;
    std::string expected;
  };
  // Each failure prints "Failed to log message with error: " plus the exception text and one
  // newline to stderr, and the logger keeps nothing.
  const Case cases[] = {
      {"width past the int range", false, "Failed to log message with error: vsnprintf failed with len=-1\n"},
      {"logger throws", true, "Failed to log message with error: sink is gone\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With loggerThrows, RecordingLogger::log throws "sink is gone" before it records anything.
    auto logger = std::make_shared<RecordingLogger>(c.loggerThrows);
    install(logger);
    ::testing::internal::CaptureStderr();
    if (c.loggerThrows) {
      Logging::Log("f.cpp", 1, "fn", logging::info, "value %d", 1);
    } else {
      // Refused by the C library at once; "%2147483647d%d" fails alike after
      // counting two gigabytes of padding.
      Logging::Log("f.cpp", 1, "fn", logging::info, "%2147483648d", 1);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
    EXPECT_TRUE(logger->calls().empty());
  }
}

// string_format sizes the string from a first vsnprintf pass, so the 5000-character argument comes
// back whole; a zero length skips the second pass and leaves the string empty.
TEST(StringFormatTest, FormatsLongTextsWholeAndEmptyTextsEmpty) {
  const std::string long_text(5000, 'y');
  EXPECT_EQ(logging::string_format("<%s>", long_text.c_str()), "<" + long_text + ">");
  EXPECT_EQ(logging::string_format("%s", ""), "");
  EXPECT_EQ(logging::string_format("%d-%s-%u", -1, "a", 7u), "-1-a-7");
}

}  // namespace
