/*
 * Tests chooseLogLevel against captured log records and the global spdlog level, resetting that
 * level to info before each case because it outlives every call.
 */
#include "routinegate/main/log_level.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <ara/log/logging.h>

namespace routinegate {
namespace {

using ::testing::Contains;
using ::testing::Not;

// Collects the text of each captured record so the matchers can search them.
std::vector<std::string> texts(const ara::log::testing::CaptureRecords& capture) {
  std::vector<std::string> result;
  for (const auto& record : capture.Records()) {
    result.push_back(record.text);
  }
  return result;
}

TEST(ChooseLogLevelTest, EnvironmentBeforeLastParameterBeforeDefault) {
  logging::ComponentLogger log("Main");
  struct Case {
    std::optional<std::string> environment;
    std::vector<std::string> arguments;
    spdlog::level::level_enum level;
    std::string line;  // empty: the line falls below the chosen level
  };
  // The cases cover: the last of two parameters wins; the environment wins over a parameter
  // whatever its case; an empty or unknown environment word still wins and leaves info; VERBOSE
  // gives trace; and arguments without the exact "--log-level=" prefix fall back to the default.
  const std::vector<Case> cases = {
      {std::nullopt, {"--log-level=debug", "--log-level=warn"}, spdlog::level::warn, ""},
      {"ERROR", {"--log-level=debug"}, spdlog::level::err, ""},
      {"Debug", {"--log-level=warn"}, spdlog::level::debug, "[Main        ] RG_CFG: STRAMO_LOGLEVEL : debug (From EnvVar)"},
      {"", {"--log-level=debug"}, spdlog::level::info, "[Main        ] RG_CFG: STRAMO_LOGLEVEL :  (From EnvVar)"},
      {"loud", {}, spdlog::level::info, "[Main        ] RG_CFG: STRAMO_LOGLEVEL : loud (From EnvVar)"},
      {std::nullopt, {"x", "--log-level=VERBOSE"}, spdlog::level::trace,
       "[Main        ] RG_CFG: STRAMO_LOGLEVEL : verbose (From Parameter)"},
      {std::nullopt, {"--log-level", "debug", "-log-level=debug"}, spdlog::level::info,
       "[Main        ] RG_CFG: STRAMO_LOGLEVEL : info (Default)"},
  };
  for (const Case& c : cases) {
    spdlog::set_level(spdlog::level::info);
    ara::log::testing::CaptureRecords capture;
    chooseLogLevel(log, c.environment, c.arguments);
    // Names the case in failure messages by its environment word and argument count.
    const std::string label = c.environment.value_or("<unset>") + " / " + std::to_string(c.arguments.size());
    EXPECT_EQ(spdlog::get_level(), c.level) << label;
    if (!c.line.empty()) {
      EXPECT_THAT(texts(capture), Contains(c.line)) << label;
    }
  }
}

TEST(ChooseLogLevelTest, AnInvalidWordWarnsAndKeepsTheLevel) {
  logging::ComponentLogger log("Main");
  spdlog::set_level(spdlog::level::info);
  ara::log::testing::CaptureRecords capture;
  // An empty environment word is still chosen over the default; the expected warning and the
  // unchanged info level show that setLogLevel rejects it.
  chooseLogLevel(log, std::string(), {});
  EXPECT_THAT(texts(capture), Contains("[Main        ] Not able to set log-level threshold "));
  EXPECT_THAT(texts(capture), Not(Contains(::testing::HasSubstr("Log-level threshold set to"))));
  EXPECT_EQ(spdlog::get_level(), spdlog::level::info);
}

}  // namespace
}  // namespace routinegate
