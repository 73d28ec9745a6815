// The updater as a whole process, each run in namespaces of its own so that
// its fixed ports and paths are the test's.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;

class UpdaterProcessTest : public ::testing::Test {
 protected:
  UpdaterProcessTest() {
    std::ofstream(settings_) << "[check]\n[corvane]\ndeployment_daemon_socket_path=\"/run/stramo/deployd.sock\"\n"
                                "module_daemon_socket_path=\"/run/stramo/module.sock\"\n"
                                "[http]\nbackoff_secs=0\nretries=0\noverall_timeout_secs=1\nconnect_timeout=1\n"
                                "download_dir=\"/data/stramo/download\"\n";
    std::ofstream(baseline_) << R"({"a":"1"})";
  }

  // Starts the updater in its namespaces; the baseline (a file, or a
  // directory in its place) only when asked.
  std::unique_ptr<edge_testing::ChildProcess> start(const std::vector<std::string>& arguments, bool withBaseline,
                                                    const std::string& baseline = "") {
    std::vector<std::string> all;
    if (withBaseline) all.push_back("--baseline=" + (baseline.empty() ? baseline_ : baseline));
    all.push_back(UPDATER_PROGRAM);
    all.insert(all.end(), arguments.begin(), arguments.end());
    const char* path = std::getenv("PATH");
    const std::map<std::string, std::string> environment = {{"ARA_LOG_FILE", araLog_},
                                                            {"PATH", path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin"}};
    return std::make_unique<edge_testing::ChildProcess>(IN_NAMESPACE, all, environment, output_);
  }

  edge_testing::TempDir dir_{"upd-proc"};
  const std::string settings_ = dir_.file("updater.toml");
  const std::string baseline_ = dir_.file("baseline.json");
  const std::string araLog_ = dir_.file("ara.log");
  const std::string output_ = dir_.file("output.txt");
};

TEST_F(UpdaterProcessTest, EntryReportsEachEndWithItsExitStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string output;         // held by standard output and error
    std::string firstAraLine;   // empty: ara::log receives nothing
    std::string laterAraLine;
    std::string baseline = "";  // copied in as the baseline file when given
  };
  const std::string missing = dir_.file("missing.toml");
  const std::string directory = dir_.file("a-directory");
  std::filesystem::create_directory(directory);
  const std::vector<Case> cases = {
      {"unreadable settings", {"-c", missing}, 0, "Configuration Error: Could not load configuration file " + missing + "\n",
       "", ""},
      {"command-line error", {"-c", settings_, "--unknown"}, 2, "--unknown", "", ""},
      {"no baseline", {"-c", settings_}, 0, "", "Vantor Version: 3.5.9 (KORU1-QXSW5.0)",
       "Failed to start: Could not read baseline file"},
      {"level word fatal", {"-c", settings_, "--log-level", "fatal"}, 0, "", "", ""},
      {"settings path names a directory", {"-c", directory}, 0,
       "Configuration Error: Could not load configuration file " + directory + "\n", "", ""},
      {"baseline path names a directory", {"-c", settings_}, 0, "", "Vantor Version: 3.5.9 (KORU1-QXSW5.0)",
       "Failed to start: Could not read baseline file", directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(araLog_.c_str());
    std::remove(output_.c_str());
    auto updater = start(c.arguments, !c.baseline.empty(), c.baseline);
    EXPECT_EQ(updater->waitForExit(30s), c.status);
    const std::string output = edge_testing::readFile(output_);
    if (!c.output.empty()) {
      EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
    const std::string araLog = edge_testing::readFile(araLog_);
    if (c.firstAraLine.empty()) {
      EXPECT_EQ(araLog, "");
      continue;
    }
    const auto firstLineEnd = araLog.find('\n');
    EXPECT_NE(araLog.substr(0, firstLineEnd).find(c.firstAraLine), std::string::npos) << araLog;
    EXPECT_NE(araLog.find(c.laterAraLine), std::string::npos) << araLog;
  }
}

// Without a broker the vehicle connection is still in its attempts; a
// shutdown request ends the start there instead of after the configuration.
TEST_F(UpdaterProcessTest, ShutdownDuringInitialisationEndsPromptlyWithSuccess) {
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    std::remove(araLog_.c_str());
    auto updater = start({"-c", settings_}, true);
    ASSERT_TRUE(edge_testing::waitForText(araLog_, "Connection attempt of Vantor to 127.0.0.1", 20s))
        << edge_testing::readFile(araLog_);
    updater->signal(number);
    EXPECT_EQ(updater->waitForExit(5s), 0);
    const std::string araLog = edge_testing::readFile(araLog_);
    EXPECT_NE(araLog.find("Application vantor-app Shutting Down"), std::string::npos) << araLog;
    EXPECT_EQ(araLog.find("Failed to start"), std::string::npos) << araLog;
    EXPECT_EQ(araLog.find("Boot Completed"), std::string::npos) << araLog;
  }
}

}  // namespace
