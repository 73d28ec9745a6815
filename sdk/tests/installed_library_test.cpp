// libcarlink as an outside program sees it: installed with cmake --install,
// found through pkg-config and as a CMake package, exporting only its API.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "sim/broker/test_broker.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string output;
};

Result run(const std::string& command) {
  Result result{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  result.status = pclose(pipe);
  return result;
}

class InstalledLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = fs::path(::testing::TempDir()) / ("carlink_install_" + std::to_string(getpid()));
    fs::remove_all(root);
    prefix = root / "prefix";
    installed = run("cmake --install " CARLINK_BUILD_DIR " --component carlink --prefix " + prefix.string());
  }
  static void TearDownTestSuite() { fs::remove_all(root); }

  void SetUp() override { ASSERT_EQ(installed.status, 0) << installed.output; }

  static std::string libDir() { return (prefix / CARLINK_LIBDIR).string(); }

  static inline fs::path root, prefix;
  static inline Result installed;
};

TEST_F(InstalledLibrary, CProgramBuiltThroughPkgConfigTalksToTheBroker) {
  const std::string program = (root / "c_program").string();
  const Result built = run("PKG_CONFIG_PATH=" + libDir() + "/pkgconfig " CARLINK_C_COMPILER " " CARLINK_SANITIZE
                           " -std=c11 -Wall -Werror " CARLINK_C_PROGRAM " $(PKG_CONFIG_PATH=" +
                           libDir() + "/pkgconfig pkg-config --cflags --libs carlink) -o " + program);
  ASSERT_EQ(built.status, 0) << built.output;

  auto broker = sim::TestBroker::start();
  ASSERT_TRUE(broker);
  const Result ran =
      run("LD_LIBRARY_PATH=" + libDir() + " " + program + " 127.0.0.1 " + std::to_string(broker->port()));
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("ok\n"), std::string::npos) << ran.output;
}

TEST_F(InstalledLibrary, CMakePackageGivesTheCppApi) {
  const std::string build = (root / "consumer").string();
  const Result configured = run("cmake -S " CARLINK_CONSUMER_DIR " -B " + build + " -DCMAKE_PREFIX_PATH=" +
                                prefix.string() + " -DCMAKE_CXX_FLAGS='" CARLINK_SANITIZE "'");
  ASSERT_EQ(configured.status, 0) << configured.output;
  const Result built = run("cmake --build " + build);
  ASSERT_EQ(built.status, 0) << built.output;
  const Result ran = run("LD_LIBRARY_PATH=" + libDir() + " " + build + "/consumer");
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("3.0.2 1 v\n"), std::string::npos) << ran.output;
}

TEST_F(InstalledLibrary, ExportsOnlyTheApi) {
  const Result symbols = run("nm -DC --defined-only " + libDir() + "/libcarlink.so");
  ASSERT_EQ(symbols.status, 0) << symbols.output;
  const std::regex allowed(
      "(VC_\\w+|InitIF|StartLoggingIF|LogIF|StopLoggingIF|DeInitIF|writeLog|convertVerbosity|LogMap.*|MapMutex|"
      "LogData\\(.*|fennic::clsdk::(SDKFactory|VehicleConnector|Options)::.*|"
      "(typeinfo|typeinfo name|vtable) for fennic::clsdk::VehicleConnector)");
  std::istringstream lines(symbols.output);
  std::string line;
  int vcFunctions = 0;
  while (std::getline(lines, line)) {
    const std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    EXPECT_TRUE(std::regex_match(name, allowed)) << "exported: " << name;
    if (name.starts_with("VC_")) ++vcFunctions;
  }
  EXPECT_EQ(vcFunctions, 21);
}

}  // namespace
