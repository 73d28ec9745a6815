/*
 * Tests read_target_baseline against a table of cases that share one path. Each case writes a
 * file, puts a directory there, or leaves nothing, then reads it back. A case that expects an
 * error checks the full error chain. Any other case checks the hash, and checks that the log holds
 * the normalized form. Members are sorted by name, so {"b":"2","a":"1"} normalizes to
 * "[a:1][b:2]".
 */
#include "updater/engine/states/state_orchestrator/target_baseline_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"
#include "updater/common/log/capture_log.h"

namespace {

using updater::states::current_modules::read_target_baseline;

TEST(TargetBaselineFile, IsHashedInNameOrderOrRefusedWithItsCause) {
  struct Case {
    const char* content;  // nullptr: no file; "": a directory in its place
    std::string normalized;
    std::string hash;
    // An empty error marks a case that must succeed. Only then are normalized and hash compared.
    std::string error = "";
  };
  const Case cases[] = {
      {R"({"b":"2","a":"1"})", "[a:1][b:2]", "04341662521243c290c07603dc4a3334e3e0f75b20cd6599361e87b6c70a44a2"},
      {" { } ", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {R"({"a":1})", "", "", "Could not read json of baseline file: invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"({"a":null})", "", "", "Could not read json of baseline file: invalid type: null, expected a string at line 1 column 9"},
      {R"(["a"])", "", "", "Could not read json of baseline file: invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"a":"1"} x)", "", "", "Could not read json of baseline file: trailing characters at line 1 column 11"},
      {nullptr, "", "", "Could not read baseline file: No such file or directory"},
      {"", "", "", "Could not read baseline file: Is a directory"},
  };
  const edge_testing::TempDir dir("baseline");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "no file");
    const std::string path = dir.file("baseline.json");
    // Clears whatever the previous case left, which may be a directory. Without this, ofstream
    // could not write the file, and a stale file could answer the "no file" case.
    std::filesystem::remove_all(path);
    if (c.content && *c.content == '\0') {
      std::filesystem::create_directory(path);
    } else if (c.content) {
      std::ofstream(path) << c.content;
    }
    // A new capture for each case, so log.contains only sees records from this read.
    updater::log::CaptureLog log;
    const auto baseline = read_target_baseline(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(baseline);
      EXPECT_EQ(baseline.error().chain(), c.error);
      // A refused read has no hash or log line to check, so the loop moves on to the next case.
      continue;
    }
    ASSERT_TRUE(baseline) << baseline.error().chain();
    EXPECT_EQ(baseline->hash, c.hash);
    EXPECT_TRUE(log.contains("Normalized baseline for hashing to: " + c.normalized));
  }
}

}  // namespace
