/*
 * Checks the command-line parser and the level words. Each table row runs parseOptions on its own
 * argument list, with STRAMO_LOGLEVEL set or unset as the row says, and compares the return value,
 * whether the help was printed and the resulting settings with a default config plus that row's
 * changes. The last test fixes the exact help text and the lines printConfiguration logs for
 * default settings.
 */
#include "startkeeper/main/argument_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "common/logging/testing/captured_messages.h"
#include "startkeeper/main/setup_logger.h"

namespace {

using kx_corVane::startKeepConfig;

struct Outcome {
  bool carryOn;
  bool helped;
  startKeepConfig settings;
};

// Sets or unsets the variable for each row and unsets it again at the end, so that no row or later
// test sees a stale level.
Outcome parse(std::vector<std::string> arguments, const std::optional<std::string>& env = {}) {
  if (env) {
    ::setenv("STRAMO_LOGLEVEL", env->c_str(), 1);
  } else {
    ::unsetenv("STRAMO_LOGLEVEL");
  }
  // The program name goes first, as in a real argv, so the parser also sees it as an argument.
  arguments.insert(arguments.begin(), "startkeeper");
  std::vector<char*> argv;
  // The char pointers point into the strings of arguments, which outlive the parse call.
  for (auto& a : arguments) argv.push_back(a.data());
  Outcome out{};
  // The help counts as printed when its final "Example" line appears on the captured standard
  // output.
  testing::internal::CaptureStdout();
  out.carryOn = ArgumentParser::parseOptions(out.settings, static_cast<int>(argv.size()), argv.data());
  out.helped = testing::internal::GetCapturedStdout().find("Example : -VINTOPIC=TOPIC1") != std::string::npos;
  ::unsetenv("STRAMO_LOGLEVEL");
  return out;
}

// Gives default settings with one change, so each row names only what it expects to differ from
// the defaults.
startKeepConfig with(void (*change)(startKeepConfig&)) {
  startKeepConfig settings;
  change(settings);
  return settings;
}

// Compares the settings field by field for the rows' expectations.
bool operator==(const startKeepConfig& a, const startKeepConfig& b) {
  return a.vinTopic == b.vinTopic && a.vcsTopic == b.vcsTopic && a.upsTopic == b.upsTopic &&
         a.privacyTopic == b.privacyTopic && a.vcConfig == b.vcConfig && a.transactionId == b.transactionId &&
         a.ehcAddress == b.ehcAddress && a.logLevel == b.logLevel;
}

// Rows, in order: no arguments; help stops after VIN is set; "-Helpme" counts as help; lower-case
// options are ignored; a digits-only VIN stops before the TID; an empty VIN; a mixed VIN; a
// digits-only address is ignored; an empty address; the last address wins; a stray word is
// ignored; the environment level wins; an empty environment value is ignored.
TEST(ArgumentParserTest, ArgumentListsGiveSettingsResultAndHelp) {
  const struct {
    std::vector<std::string> arguments;
    std::optional<std::string> env;
    bool carryOn;
    bool helped;
    startKeepConfig settings;
  } rows[] = {
      {{}, {}, true, false, {}},
      {{"-VINTOPIC=a/b", "-Help", "-TID=late"}, {}, false, true, with([](auto& s) { s.vinTopic = "a/b"; })},
      {{"-Helpme", "-TID=late"}, {}, false, true, {}},
      {{"-help", "-vintopic=x", "-TID=t"}, {}, true, false, with([](auto& s) { s.transactionId = "t"; })},
      {{"-VINTOPIC=123", "-TID=late"}, {}, false, true, {}},
      {{"-VINTOPIC="}, {}, true, false, with([](auto& s) { s.vinTopic = ""; })},
      {{"-VINTOPIC=12a3"}, {}, true, false, with([](auto& s) { s.vinTopic = "12a3"; })},
      {{"-EHC_ADDRESS=8005"}, {}, true, false, {}},
      {{"-EHC_ADDRESS="}, {}, true, false, with([](auto& s) { s.ehcAddress = ""; })},
      {{"-EHC_ADDRESS=h:1", "-EHC_ADDRESS=h:2"}, {}, true, false, with([](auto& s) { s.ehcAddress = "h:2"; })},
      {{"-VCSTOPIC=v", "-UPSTOPIC=u", "-VCCONFIG={}", "stray"},
       {},
       true,
       false,
       with([](auto& s) {
         s.vcsTopic = "v";
         s.upsTopic = "u";
         s.vcConfig = "{}";
       })},
      {{"--log-level=debug"}, std::string("error"), true, false, with([](auto& s) { s.logLevel = "error"; })},
      {{"--log-level=debug"}, std::string(""), true, false, with([](auto& s) { s.logLevel = "debug"; })},
  };
  for (const auto& row : rows) {
    std::string trace;
    for (const auto& a : row.arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    const Outcome out = parse(row.arguments, row.env);
    EXPECT_EQ(out.carryOn, row.carryOn);
    EXPECT_EQ(out.helped, row.helped);
    EXPECT_TRUE(out.settings == row.settings);
  }
}

// "warning" is not a known word and "" is empty, so both give info; letter case does not matter.
TEST(ArgumentParserTest, LevelWords) {
  const struct {
    const char* word;
    logging::LogLevel level;
  } rows[] = {{"WARN", logging::warn},   {"warning", logging::info}, {"verbose", logging::trace},
              {"off", logging::off},     {"Trace", logging::trace},  {"debug", logging::debug},
              {"ERROR", logging::error}, {"fatal", logging::fatal},  {"", logging::info}};
  for (const auto& row : rows) EXPECT_EQ(levelOfWord(row.word), row.level) << row.word;
}

TEST(ArgumentParserTest, HelpAndConfigurationTexts) {
  const std::string h = std::string(87, '-') + "\n";
  // The vcConfig in the expected help shows "AuthDisabled":"true", which comes from the help's
  // substitution.
  EXPECT_EQ(ArgumentParser::helpText(),
            "\n Necessary Config:\n" + h +
                "-VINTOPIC=\t\t\tVIN Topic to subscribe \t Default : jux/v1/vehicle/staticdata/vin\n" + h +
                "Options Configs : \n" + h +
                "-VCSTOPIC=\t\t\tVCS Topic to subscribe \t Default : vcsystem/v1/bootstrapping/vcsConnectionInfo\n"
                "-UPSTOPIC=\t\t\tUpdate Server Connection Info Topic to subscribe \t Default : "
                "vcsystem/v1/bootstrapping/updateServerConnectionInfo\n"
                "-VCCONFIG=\t\t\tJSON formatted CLSDk config \t Default : "
                "\"{\"hostname\":\"localhost\",\"port\":\"1881\",\"enableLogging\":\"true\",\"topicCheck\":\"false\","
                "\"AuthDisabled\":\"true\"}\" \n"
                "--log-level=\t\t\t\t\t Log Level \t Default : Info\n"
                "-TID=\t\t\t\t TransactionId(KORU) \t Default : \"SomeId\"   \n"
                "-EHC_ADDRESS=\t\t\tEHC Address to connect \t Default : localhost:8005\n" +
                h + "Example : -VINTOPIC=TOPIC1\n" + h);

  // The logger is installed before the capture so that printConfiguration's lines reach log.
  logging::testing::installProcessLogger("StKp");
  logging::testing::CapturedMessages log;
  startKeepConfig settings;
  settings.vinTopic = "v";
  ArgumentParser::printConfiguration(settings);
  // Only the VIN topic is changed, so every other line shows its default, with the level as
  // "Info".
  const std::vector<std::string> expected{
      "Configuration of Start Keeper:",
      std::string(87, '-'),
      "STKP_CFG: VIN Topic      : v",
      "STKP_CFG: VCS Topic      : vcsystem/v1/bootstrapping/vcsConnectionInfo",
      "STKP_CFG: UPS Topic      : vcsystem/v1/bootstrapping/updateServerConnectionInfo",
      "STKP_CFG: CLSDK Config   : " + settings.vcConfig,
      "STKP_CFG: Log Level      : Info",
      "STKP_CFG: Transaction ID : SomeId",
      "STKP_CFG: EHC Address    : localhost:8005",
      std::string(87, '-'),
  };
  EXPECT_EQ(log.messages(), expected);
}

}  // namespace
