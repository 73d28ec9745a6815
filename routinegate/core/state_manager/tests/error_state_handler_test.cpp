/*
 * Tests the registry's oldest-first order, its duplicate handling and its trace lines, and also
 * the names ErrorCode writes. The registry logs only at trace, so the fixture lowers spdlog's
 * process-wide level to trace for each case and restores info afterwards, which lets other tests
 * start from the default.
 */
#include "routinegate/core/state_manager/error_state_handler.h"

#include <sstream>

#include <ara/log/logging.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace {

using namespace state_manager;

class ErrorRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { spdlog::set_level(spdlog::level::trace); }
  void TearDown() override { spdlog::set_level(spdlog::level::info); }

  ErrorStateHandler registry_;
  ara::log::testing::CaptureRecords capture_;
};

TEST_F(ErrorRegistryTest, FirstActiveErrorIsTheOldest) {
  EXPECT_EQ(registry_.firstActiveError(), NO_ERROR_CODE);
  registry_.setError(KORU_DM_GENERAL_ERROR);
  registry_.setError(EHC_CANNOT_CONNECT);
  // KORU_DM_GENERAL_ERROR was set first, so it stays the front until it is cleared.
  EXPECT_EQ(registry_.firstActiveError(), KORU_DM_GENERAL_ERROR);
  registry_.clearError(KORU_DM_GENERAL_ERROR);
  EXPECT_EQ(registry_.firstActiveError(), EHC_CANNOT_CONNECT);
  registry_.clearError(EHC_CANNOT_CONNECT);
  EXPECT_EQ(registry_.firstActiveError(), NO_ERROR_CODE);
}

TEST_F(ErrorRegistryTest, SetAndClearLogByNameAtVerbose) {
  registry_.setError(EHC_CANNOT_CONNECT);
  registry_.setError(EHC_CANNOT_CONNECT);
  registry_.clearError(EHC_CANNOT_CONNECT);
  registry_.clearError(EHC_CANNOT_CONNECT);
  std::vector<std::string> texts;
  for (const auto& r : capture_.Records()) {
    // Every registry line is logged at trace, which maps to ara's kVerbose.
    EXPECT_EQ(r.level, ara::log::LogLevel::kVerbose);
    texts.push_back(r.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "[StateMan    ] Error Id: EHC_CANNOT_CONNECT set to active.",
                       "[StateMan    ] Active Errors in List: 1",
                       "[StateMan    ] Error Id: EHC_CANNOT_CONNECT already active.",
                       "[StateMan    ] Error Id: EHC_CANNOT_CONNECT erased.",
                       "[StateMan    ] Error Id: EHC_CANNOT_CONNECT not active.",
                   }));
  // A repeated set kept one entry only: it is gone after one clear.
  EXPECT_EQ(registry_.firstActiveError(), NO_ERROR_CODE);
}

TEST_F(ErrorRegistryTest, NoErrorCodeIsNeverEntered) {
  registry_.setError(NO_ERROR_CODE);
  registry_.setError(CLSDK_CANNOT_CONNECT);
  EXPECT_EQ(registry_.firstActiveError(), CLSDK_CANNOT_CONNECT);
  // NO_ERROR_CODE is never entered, yet it is reported with the duplicate message.
  EXPECT_TRUE(capture_.Contains("Error Id: NO_ERROR_CODE already active."));
}

TEST(ErrorCodeText, WritesNamesAndNothingForUnknownValues) {
  // 5 and -1 have no enumerator, so both the stream and fmt yield an empty string.
  const std::pair<int, const char*> cases[] = {
      {0, "NO_ERROR_CODE"},         {1, "CLSDK_CANNOT_CONNECT"}, {2, "KORU_DSA_SERVICE_NOT_FOUND"},
      {3, "KORU_DM_GENERAL_ERROR"}, {4, "EHC_CANNOT_CONNECT"},   {5, ""},
      {-1, ""},
  };
  for (const auto& [value, name] : cases) {
    std::ostringstream os;
    os << static_cast<ErrorCode>(value);
    EXPECT_EQ(os.str(), name) << value;
    // fmt goes through ostream_formatter and therefore through the same operator<<, so both must
    // agree.
    EXPECT_EQ(fmt::format("{}", static_cast<ErrorCode>(value)), name);
  }
}

}  // namespace
