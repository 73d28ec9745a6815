#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/runtime.h"
#include "ara/com/remote/server.h"
#include "platform/ara_com/tests/test_skeletons.h"
#include "wim/services/diagnosticdatadistribution/diagnostic_data_distribution.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ara::com::InstanceIdentifier;
using ara::com::MetaInfo;
using ara::com::Promise;
using ara::com::test::Routine;
using ara::com::test::TestRoutine;
using ara::com::test::TestUds;
namespace dd = wim::services::diagnosticdatadistribution;
using Proxy = dd::proxy::DiagnosticDataDistributionProxy;

// The diagnostic manager as a process, with its output collected; killed if
// a test ends before it does.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(DIAG_MANAGER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, DIAG_MANAGER_BIN, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    fd_ = out[0];
    if (rc != 0) throw std::runtime_error("posix_spawn");
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(fd_);
  }

  // Reads output until it contains text or the time is up.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[512];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return output_.find(text) != std::string::npos;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits for the exit and returns its code (-1 when it did not end).
  int Exit(std::chrono::milliseconds limit = 20s) {
    WaitFor("\x01never", limit);  // drains the output until the pipe closes
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(10ms);
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Signal(int sig) { ::kill(pid_, sig); }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  std::string output_;
};

// Start answers by its argument: 0 positive, 1 negative 0x22, 2 never.
void AnswerStartByArgument(TestRoutine& routine) {
  routine.onStart = [](const MetaInfo&, std::uint8_t argument, Promise<void>& p) {
    if (argument == 0) p.set_value();
    if (argument == 1) p.set_exception(std::make_exception_ptr(Routine::UDSServiceFailed(0xFF, 0x22, 0xFF)));
  };
  routine.onResults = [](Promise<Routine::RequestResults::Output>& p) { p.set_value({0x24}); };
}

class DiagManagerTest : public ::testing::Test {
 protected:
  DiagManagerTest() : dir(MakeDir()), socket(dir + "/com.sock"), server(socket, ara::com::internal::Runtime::Get()) {}
  ~DiagManagerTest() override { std::filesystem::remove_all(dir); }

  static std::string MakeDir() {
    std::string dir = std::filesystem::temp_directory_path() / "diagmgr-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return dir;
  }
  std::vector<std::string> Args(std::vector<std::string> rest) {
    rest.insert(rest.begin(), {"--socket", socket, "--timeout", "3000"});
    return rest;
  }

  std::string dir;
  std::string socket;
  ara::com::remote::Server server;
};

TEST_F(DiagManagerTest, PrintsAnswersAndNegativeResponses) {
  TestRoutine routine;
  AnswerStartByArgument(routine);
  TestUds uds;
  routine.OfferService();
  uds.OfferService();
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int exit;
  };
  const Case cases[] = {
      {{"start", "0x0334", "00"}, "positive response\n", 0},
      {{"start", "0x0334", "01"},
       "negative response 0x22 (RoutineService_ContainerUpdateRoutine::UDSServiceFailed::2, data FF 22 FF)\n", 1},
      {{"start", "0x0334", "02"}, "no response (broken promise)\n", 1},
      {{"results", "0x0334"}, "positive response: routine status 0x24\n", 0},
      {{"stop", "0x0332"}, "service not available: ", 1},
      {{"read", "0x039C", "0x0369"}, "positive response: 9C 03 69 03\n", 0},
  };
  for (const auto& c : cases) {
    Child child(Args(c.args));
    EXPECT_EQ(child.Exit(), c.exit) << c.args[0];
    EXPECT_EQ(child.Output().rfind(c.output, 0), 0u) << child.Output();
  }
}

TEST_F(DiagManagerTest, RefusesBadCommandLinesWithoutCalling) {
  for (std::vector<std::string> bad : {std::vector<std::string>{"start", "0x0335"}, {"start", "0x0334", "XY"},
                                       {"read", "0x10000"}, {"provide", "0x39A=123"}, {"frobnicate"}}) {
    Child child(Args(bad));
    EXPECT_EQ(child.Exit(), 2) << bad[0];
  }
  Child unreachable({"--socket", dir + "/nobody.sock", "results", "0x0334"});
  EXPECT_EQ(unreachable.Exit(), 2);
}

TEST_F(DiagManagerTest, ProvidesAdaptationValuesAndHashChangesUntilTerminated) {
  Child child(Args({"provide", "0x039A=0102", "0x039B=/3"}));
  ASSERT_TRUE(child.WaitFor("providing DiagnosticDataDistribution instance 1")) << child.Output();

  Proxy proxy(Proxy::HandleType(std::string(dd::DiagnosticDataDistribution::kServiceName), InstanceIdentifier("1")));
  auto ok = proxy.getDiagnosticDataValues(0, {0x039A}).get();
  EXPECT_EQ(ok.dataValues, (std::vector<std::uint8_t>{0x01, 0x02}));
  EXPECT_EQ(ok.result, dd::DIAG_RESULT_OK);
  EXPECT_EQ(proxy.getDiagnosticDataValues(0, {0x039B}).get().result, dd::DIAG_RESULT_ERROR_GENERAL);
  EXPECT_EQ(proxy.getDiagnosticDataValues(0, {0x0001}).get().result, dd::DIAG_RESULT_WRONG_PARAMETER);
  EXPECT_TRUE(child.WaitFor("getDiagnosticDataValues 0x39A\n"));

  std::promise<void> second;
  int notifications = 0;
  proxy.dataValuesHash.SetReceiveHandler([&] {
    if (++notifications == 2) second.set_value();
  });
  proxy.dataValuesHash.Subscribe(ara::com::EventCacheUpdatePolicy::kLastN, 1);
  child.Signal(SIGUSR1);
  ASSERT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
  proxy.dataValuesHash.Update();
  EXPECT_EQ(proxy.dataValuesHash.GetCachedSamples().front()->front().hash, 2u);

  child.Signal(SIGTERM);
  EXPECT_EQ(child.Exit(), 0);
  EXPECT_NE(child.Output().find("stopped providing"), std::string::npos);
}

}  // namespace
