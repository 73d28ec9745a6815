// libcarlink as an outside program sees it: installed with cmake --install,
// the two examples of sdk/examples built through pkg-config and as a CMake
// package and run against a broker, exporting only its API.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "sim/broker/test_broker.h"

namespace {

namespace fs = std::filesystem;

// status holds pclose's raw wait status, or -1 when popen fails; output holds stdout and stderr
// together.
struct Result {
  int status;
  std::string output;
};

Result run(const std::string& command) {
  Result result{-1, {}};
  // Merging stderr puts compiler, linker and install errors into output, which the assertions
  // print on failure.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
  // pclose waits for the command; a zero exit gives status 0, so comparisons with 0 test success.
  result.status = pclose(pipe);
  return result;
}

// Installs the library once and runs one broker for all cases; each example
// is built as its comment tells a user to build it, and runs without
// LD_LIBRARY_PATH.
class InstalledLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps concurrent runs apart, and remove_all clears leftovers of an earlier
    // run with the same id.
    root = fs::path(::testing::TempDir()) / ("carlink_install_" + std::to_string(getpid()));
    fs::remove_all(root);
    prefix = root / "prefix";
    // Installs only the carlink component; the result is kept so that each case's SetUp reports
    // it.
    installed = run("cmake --install " CARLINK_BUILD_DIR " --component carlink --prefix " + prefix.string());
    // If the broker fails to start, broker stays empty and SetUp fails every case.
    if (auto started = sim::TestBroker::start()) broker.emplace(std::move(*started));
  }
  static void TearDownTestSuite() {
    // The broker goes before the directory is removed.
    broker.reset();
    fs::remove_all(root);
  }

  void SetUp() override {
    ASSERT_EQ(installed.status, 0) << installed.output;
    ASSERT_TRUE(broker);
  }

  static std::string libDir() { return (prefix / CARLINK_LIBDIR).string(); }
  static std::string brokerArgs() { return " 127.0.0.1 " + std::to_string(broker->port()); }

  // Shared by all cases of the suite, set once in SetUpTestSuite.
  static inline fs::path root, prefix;
  static inline Result installed;
  static inline std::optional<sim::TestBroker> broker;
};

TEST_F(InstalledLibrary, CExampleBuiltThroughPkgConfigTalksToTheBroker) {
  const std::string pkgConfig = "PKG_CONFIG_PATH=" + libDir() + "/pkgconfig pkg-config ";
  // Paths as a user would write them, without "/../".
  const Result flags = run(pkgConfig + "--cflags --libs carlink");
  // An exact match, trailing space and newline included, so an extra flag or a path other than the
  // plain prefix fails.
  EXPECT_EQ(flags.output, "-I" + (prefix / "include").string() + " -L" + libDir() + " -lcarlink \n");

  const std::string program = (root / "c_example").string();
  // -Werror makes any warning in the example fail the build; the rpath taken from pkg-config's
  // libdir lets the program run without LD_LIBRARY_PATH.
  const Result built = run(CARLINK_C_COMPILER " " CARLINK_SANITIZE " -std=c11 -Wall -Werror " CARLINK_C_EXAMPLE
                           " $(" + pkgConfig + "--cflags --libs carlink) -Wl,-rpath,$(" + pkgConfig +
                           "--variable=libdir carlink) -o " + program);
  ASSERT_EQ(built.status, 0) << built.output;
  const Result ran = run(program + brokerArgs());
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("libcarlink 3.0.2\n"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("received on app-services/example/greeting (type example.Greeting): hello from C\n"),
            std::string::npos)
      << ran.output;
}

TEST_F(InstalledLibrary, CppExampleBuiltThroughTheCMakePackageTalksToTheBroker) {
  const std::string build = (root / "cpp_example").string();
  // CMAKE_PREFIX_PATH points at the prefix, so the example's build finds the installed package
  // there.
  const Result configured = run("cmake -S " CARLINK_CPP_EXAMPLE_DIR " -B " + build + " -DCMAKE_PREFIX_PATH=" +
                                prefix.string() + " -DCMAKE_CXX_FLAGS='" CARLINK_SANITIZE "'");
  ASSERT_EQ(configured.status, 0) << configured.output;
  const Result built = run("cmake --build " + build);
  ASSERT_EQ(built.status, 0) << built.output;
  const Result ran = run(build + "/carlink_example" + brokerArgs());
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("received on app-services/example/greeting (type example.Greeting): hello from C++\n"),
            std::string::npos)
      << ran.output;
}

TEST_F(InstalledLibrary, ExportsOnlyTheApi) {
  // -D lists dynamic symbols, -C demangles them, and --defined-only leaves out what the library
  // imports.
  const Result symbols = run("nm -DC --defined-only " + libDir() + "/libcarlink.so");
  ASSERT_EQ(symbols.status, 0) << symbols.output;
  // Allowed: the VC_ functions, the logging interface's names, members of SDKFactory,
  // VehicleConnector and Options, and VehicleConnector's type info and vtable.
  const std::regex allowed(
      "(VC_\\w+|InitIF|StartLoggingIF|LogIF|StopLoggingIF|DeInitIF|writeLog|convertVerbosity|LogMap.*|MapMutex|"
      "LogData\\(.*|fennic::clsdk::(SDKFactory|VehicleConnector|Options)::.*|"
      "(typeinfo|typeinfo name|vtable) for fennic::clsdk::VehicleConnector)");
  std::istringstream lines(symbols.output);
  std::string line;
  int vcFunctions = 0;
  while (std::getline(lines, line)) {
    // Each line is address, type, then name; the text after the second space is the name, so a
    // demangled name with spaces stays whole: "0000000000012345 T VC_Connect" gives "VC_Connect".
    const std::string name = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    EXPECT_TRUE(std::regex_match(name, allowed)) << "exported: " << name;
    if (name.starts_with("VC_")) ++vcFunctions;
  }
  // Exactly 21 VC_ functions are expected to be exported.
  EXPECT_EQ(vcFunctions, 21);
}

}  // namespace
