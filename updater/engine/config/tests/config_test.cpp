/*
 * Tests the command-line parser, the choice of log filter and the merging of the settings file.
 * Each case is checked against the exit status or the parsed result and against text in the output
 * and error streams.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"
#include "updater/engine/config/cmd_line_config.h"
#include "updater/engine/config/merged_settings.h"

namespace {

using updater::config::CmdLineConfig;
using updater::config::parseCommandLine;

struct CliCase {
  std::vector<std::string> args;
  int status;            // -1: parsed
  const char* outText;   // expected in standard output
  const char* errText;   // expected in standard error
};

// A status of 0 must leave the error stream empty. A status of 2 must leave the output stream
// empty and print "Usage" to the error stream.
TEST(UpdCommandLine, ExitStatusesAndStreams) {
  const CliCase cases[] = {
      {{"updater"}, 2, "", "-c"},
      {{"updater", "-c", "f.toml", "--insecure-mode", "yes"}, 2, "", "INSECURE_MODE"},
      {{"updater", "-c", "f.toml", "--insecure-mode"}, 2, "", "--insecure-mode"},
      {{"updater", "-c", "f.toml", "--unknown"}, 2, "", "--unknown"},
      {{"updater", "-c"}, 2, "", "-c"},
      {{"updater", "--help"}, 0, "--log-level", ""},
      {{"updater", "-h"}, 0, "CONFIG_FILE", ""},
      {{"updater", "--version"}, 0, "Vantor 3.5.9", ""},
      {{"updater", "-V"}, 0, "3.5.9", ""},
      {{"updater", "-c", "f.toml", "--insecure-mode", "false"}, -1, "", ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    const auto result = parseCommandLine(c.args, out, err);
    // Labels a failing case by its first and last arguments.
    const std::string name = c.args.size() > 1 ? c.args[1] + " " + (c.args.size() > 2 ? c.args.back() : "") : "(none)";
    if (c.status < 0) {
      ASSERT_TRUE(std::holds_alternative<CmdLineConfig>(result)) << name;
    } else {
      ASSERT_TRUE(std::holds_alternative<int>(result)) << name;
      EXPECT_EQ(std::get<int>(result), c.status) << name;
    }
    // An empty expected text is always found, so "" means the stream is not checked.
    EXPECT_NE(out.str().find(c.outText), std::string::npos) << name << " out: " << out.str();
    EXPECT_NE(err.str().find(c.errText), std::string::npos) << name << " err: " << err.str();
    if (c.status == 0) {
      EXPECT_TRUE(err.str().empty()) << name;
    }
    if (c.status == 2) {
      EXPECT_TRUE(out.str().empty()) << name;
      EXPECT_NE(err.str().find("Usage"), std::string::npos) << name << err.str();
    }
  }
}

TEST(UpdCommandLine, OptionsAreKeptAsGiven) {
  std::ostringstream out;
  std::ostringstream err;
  const auto result = parseCommandLine({"updater", "-c", "rel/f.toml", "--insecure-mode", "true", "--log-level",
                                        "info,updater::states=debug"},
                                       out, err);
  const auto& config = std::get<CmdLineConfig>(result);
  EXPECT_EQ(config.config_file, "rel/f.toml");
  EXPECT_EQ(config.insecure_mode, true);
  EXPECT_EQ(config.log_level, "info,updater::states=debug");
  // Options that are left out must stay nullopt, not false or an empty string.
  const auto none = std::get<CmdLineConfig>(parseCommandLine({"updater", "-c", "x"}, out, err));
  EXPECT_EQ(none.insecure_mode, std::nullopt);
  EXPECT_EQ(none.log_level, std::nullopt);
}

TEST(UpdMergedSettings, LogLevelChoice) {
  using updater::config::chooseLogLevel;
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> option;
    std::string expected;
  };
  const Case cases[] = {
      {"Debug", "error", "DEBUG"},
      {"", "error", ""},
      {std::nullopt, " warn ", "WARN"},
      {std::nullopt, "fatal", "OFF"},
      {std::nullopt, "NoLog", "OFF"},
      {std::nullopt, "verbose", "TRACE"},
      {std::nullopt, "trace", "trace"},
      {std::nullopt, " off", " off"},
      {std::nullopt, "info,updater::states=debug", "info,updater::states=debug"},
      {std::nullopt, std::nullopt, "info,curl=error"},
      {std::string("\xff"), "info", "INFO"},  // not UTF-8: as if unset
  };
  for (const auto& c : cases) EXPECT_EQ(chooseLogLevel(c.env, c.option), c.expected) << c.expected;
}

// Each file error keeps its cause below the context message, which is why there is more than one
// message.
TEST(UpdMergedSettings, FileErrorsShowOnlyTheirMessage) {
  edge_testing::TempDir dir("upd-config");
  const std::string missing = dir.file("missing.toml");
  auto result = updater::config::mergeSettings({missing, std::nullopt, std::nullopt}, std::nullopt);
  ASSERT_FALSE(result);
  EXPECT_EQ(fmt::format("{}", result.error()), "Could not load configuration file " + missing);
  EXPECT_GT(result.error().messages().size(), 1u);

  // A directory cannot be read either, however its read fails.
  result = updater::config::mergeSettings({dir.path().string(), std::nullopt, std::nullopt}, std::nullopt);
  ASSERT_FALSE(result);
  // The chain shows the cause after the context message.
  EXPECT_EQ(result.error().chain(), "Could not load configuration file " + dir.path().string() + ": Is a directory");

  const std::string latin1 = dir.file("latin1.toml");
  // The byte after "caf" is not UTF-8, so the read fails and the load message applies, not the
  // parse message.
  std::ofstream(latin1) << "[check]\n# caf\xe9\n";
  result = updater::config::mergeSettings({latin1, std::nullopt, std::nullopt}, std::nullopt);
  EXPECT_EQ(result.error().message(), "Could not load configuration file " + latin1);

  const std::string broken = dir.file("broken.toml");
  std::ofstream(broken) << "[check]\n[http]\n";
  result = updater::config::mergeSettings({broken, std::nullopt, std::nullopt}, std::nullopt);
  EXPECT_EQ(result.error().message(), "Error parsing config file");
  EXPECT_GT(result.error().messages().size(), 1u);

  const std::string good = dir.file("good.toml");
  // A file with these sections and keys is accepted by the settings reader.
  std::ofstream(good) << "[check]\n[corvane]\ndeployment_daemon_socket_path=\"a\"\nmodule_daemon_socket_path=\"b\"\n"
                         "[http]\nbackoff_secs=0\nretries=0\noverall_timeout_secs=1\nconnect_timeout=1\n"
                         "download_dir=\"d\"\n";
  // The environment's "Debug" beats the option "error". An explicit false stays false.
  const auto merged = updater::config::mergeSettings({good, false, "error"}, "Debug");
  ASSERT_TRUE(merged) << merged.error().chain();
  EXPECT_FALSE(merged->insecure_mode);
  EXPECT_EQ(merged->log_level, "DEBUG");
  EXPECT_TRUE(updater::config::mergeSettings({good, true, std::nullopt}, std::nullopt)->insecure_mode);
}

}  // namespace
