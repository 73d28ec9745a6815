#include "updater/common/log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "updater/common/log/capture_log.h"
#include "updater/common/log/format_counter.h"

namespace {

std::atomic<int> g_formatted{0};
const updater::log::FormatCounter Counted{&g_formatted};

}  // namespace

namespace {

// Passes records of level info and above whose target starts with "updater".
class InfoSink final : public updater::log::Sink {
 public:
  bool enabled(updater::log::Level level, std::string_view target) const noexcept override {
    return updater::log::passes(level, updater::log::LevelFilter::Info) && target.starts_with("updater");
  }
  void log(const updater::log::Record& record) override { texts.push_back(record.message()); }
  void flush() override {}
  std::vector<std::string> texts;
};

TEST(UpdLogFacade, RecordsGoNowhereUntilASinkIsInstalledAndRejectedOnesAreNeverFormatted) {
  g_formatted = 0;
  UPD_ERROR("updater", "early {}", Counted);
  EXPECT_EQ(g_formatted, 0);

  static InfoSink sink;
  ASSERT_TRUE(updater::log::setLogger(sink));
  EXPECT_FALSE(updater::log::setLogger(sink));
  updater::log::setMaxLevel(updater::log::LevelFilter::Trace);

  UPD_DEBUG("updater::states", "debug {}", Counted);
  UPD_INFO("other", "foreign {}", Counted);
  EXPECT_EQ(g_formatted, 0);
  UPD_INFO("updater::states", "passes {}", Counted);
  EXPECT_EQ(g_formatted, 1);
  EXPECT_EQ(sink.texts, std::vector<std::string>{"passes counted"});

  // The facade's own maximum level cuts before the sink is asked.
  updater::log::setMaxLevel(updater::log::LevelFilter::Error);
  UPD_INFO("updater", "cut {}", Counted);
  EXPECT_EQ(g_formatted, 1);
  updater::log::setMaxLevel(updater::log::LevelFilter::Trace);
}

TEST(UpdLogFacade, CaptureKeepsTargetLevelAndTextOfEveryThread) {
  updater::log::CaptureLog capture;
  UPD_TRACE("updater::vehicle_connector", "value {}", 5);
  std::thread([] { UPD_WARN("downloader::oci", "from {}", "thread"); }).join();
  const std::vector<updater::log::CapturedRecord> expected{
      {"updater::vehicle_connector", updater::log::Level::Trace, "value 5"},
      {"downloader::oci", updater::log::Level::Warn, "from thread"}};
  EXPECT_EQ(capture.records(), expected);
  EXPECT_EQ(capture.texts(updater::log::Level::Warn), std::vector<std::string>{"from thread"});
  EXPECT_TRUE(capture.waitFor("from thr", std::chrono::milliseconds(10)));
}

TEST(UpdLogFacade, CaptureTakesEveryLevelWhateverTheMaximumWhichHoldsAgainAfterIt) {
  g_formatted = 0;
  {
    updater::log::CaptureLog capture;
    updater::log::setMaxLevel(updater::log::LevelFilter::Error);
    UPD_TRACE("updater::states", "trace {}", Counted);
    EXPECT_EQ(capture.texts(updater::log::Level::Trace), std::vector<std::string>{"trace counted"});
  }
  UPD_INFO("updater::states", "cut {}", Counted);
  EXPECT_EQ(g_formatted, 1);
  updater::log::setMaxLevel(updater::log::LevelFilter::Trace);
}

TEST(UpdLogFacade, LevelWords) {
  EXPECT_EQ(updater::log::parseLevelFilter("Debug"), updater::log::LevelFilter::Debug);
  EXPECT_EQ(updater::log::parseLevelFilter("OFF"), updater::log::LevelFilter::Off);
  EXPECT_EQ(updater::log::parseLevelFilter("loud"), std::nullopt);
  EXPECT_EQ(updater::log::parseLevelFilter("verbose"), std::nullopt);
  EXPECT_EQ(updater::log::toString(updater::log::Level::Warn), "WARN");
}

}  // namespace
