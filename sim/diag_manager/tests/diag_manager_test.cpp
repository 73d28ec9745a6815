/*
 * Runs the diagnostic manager executable as a child process against an in-process ara::com server
 * and test skeletons, then checks what it printed and its exit code. The fixture owns a temporary
 * folder, a socket path inside it and a remote Server on that path. Each Run starts a fresh
 * process that writes to its own numbered output file. Tests either offer a routine and a UDS
 * service with fixed answers, or act as a client of the DiagnosticDataDistribution instance the
 * program provides, steering it with signals.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/runtime.h"
#include "ara/com/remote/server.h"
#include "platform/ara_com/tests/test_skeletons.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "wim/services/diagnosticdatadistribution/diagnostic_data_distribution.h"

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

// The diagnostic manager as a process, its output collected in a file; killed
// if a test ends before it does.
class Child {
 public:
  // DIAG_MANAGER_BIN names the executable; the output path is both where the process writes and
  // the file that WaitFor and Output read.
  Child(const std::string& output, const std::vector<std::string>& args)
      : output_(output), process_(DIAG_MANAGER_BIN, args, {}, output) {}

  // Waits until the output contains text.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 10s) {
    return edge_testing::waitForText(output_, text, limit);
  }
  // Waits for the exit and returns its code (-1 when it did not end).
  int Exit(std::chrono::milliseconds limit = 20s) { return process_.waitForExit(limit).value_or(-1); }
  void Signal(int sig) { process_.signal(sig); }
  std::string Output() const { return edge_testing::readFile(output_); }

 private:
  std::string output_;
  edge_testing::ChildProcess process_;
};

// Start answers by its argument: 0 positive, 1 negative 0x22, 2 never.
void AnswerStartByArgument(TestRoutine& routine) {
  // Any argument other than 0 or 1 sets neither a value nor an exception, so the promise is never
  // answered; that silence is what the "no response" case expects.
  routine.onStart = [](const MetaInfo&, std::uint8_t argument, Promise<void>& p) {
    if (argument == 0) p.set_value();
    // The middle byte is printed as the negative response code (0x22), and all three bytes appear
    // as "data FF 22 FF".
    if (argument == 1) p.set_exception(std::make_exception_ptr(Routine::UDSServiceFailed(0xFF, 0x22, 0xFF)));
  };
  // The results case expects 0x24 to be printed as routine status FINISHED_CORRECTLY (0x24).
  routine.onResults = [](Promise<Routine::RequestResults::Output>& p) { p.set_value({0x24}); };
}

// Answers ReadDataByIdentifier as the program does: each identifier it could
// read with its data, here 0x039C with one byte and 0x0369 with two.
class AnsweringUds : public TestUds {
 public:
  ara::com::Future<ac::dm::genericuds::GenericUDSService::HandleMessage::Output> HandleMessage(
      std::uint8_t, const std::vector<std::uint8_t>&, const MetaInfo&) override {
    Promise<ac::dm::genericuds::GenericUDSService::HandleMessage::Output> promise;
    // Identifiers come low byte first: 9C 03 is 0x039C followed by its byte 01, and 69 03 is
    // 0x0369 followed by 01 02. A requested identifier missing here, such as 0x1234, is reported
    // as not in the answer.
    promise.set_value({{0x9C, 0x03, 0x01, 0x69, 0x03, 0x01, 0x02}});
    return promise.get_future();
  }
};

class DiagManagerTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so folder exists before socket is taken from it,
  // and socket is set before server is built on it; reordering the fields would break this.
  DiagManagerTest() : socket(folder.file("com.sock")), server(socket, ara::com::internal::Runtime::Get()) {}

  std::unique_ptr<Child> Run(const std::vector<std::string>& args) {
    // The pre-increment names files out-1.txt, out-2.txt and so on, so one child's output never
    // mixes with an earlier run's.
    return std::make_unique<Child>(folder.file("out-" + std::to_string(++runs) + ".txt"), args);
  }
  std::vector<std::string> Args(std::vector<std::string> rest) {
    // Every command is prefixed with the fixture's socket and a timeout, so the child talks to
    // this test's server.
    rest.insert(rest.begin(), {"--socket", socket, "--timeout", "3000"});
    return rest;
  }

  edge_testing::TempDir folder{"diagmgr"};
  const std::string dir = folder.path().string();
  int runs = 0;
  std::string socket;
  ara::com::remote::Server server;
};

TEST_F(DiagManagerTest, PrintsAnswersAndNegativeResponses) {
  TestRoutine routine;
  AnswerStartByArgument(routine);
  AnsweringUds uds;
  // Both services are offered before any child starts, so every case can reach them.
  routine.OfferService();
  uds.OfferService();
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int exit;
  };
  const Case cases[] = {
      {{"start", "0x0334", "00"}, "positive response\n", 0},
      {{"start", "334", "0x1"},
       "negative response 0x22 (RoutineService_ContainerUpdateRoutine::UDSServiceFailed::2, data FF 22 FF)\n", 1},
      {{"start", "0x0334", "02"},
       "no response: the call was dropped without an answer (routinegate drops a routine call that gets no answer "
       "of its kind in time)\n",
       1},
      {{"results", "0x0334"}, "positive response: routine status FINISHED_CORRECTLY (0x24)\n", 0},
      {{"stop", "0x0332"}, "service not available: ", 1},
      {{"read", "039C", "0x0369", "0x1234"},
       "positive response\n0x039C routinegate status: 01\n0x0369 update status: 01 02\n0x1234: not in the answer\n",
       0},
  };
  for (const auto& c : cases) {
    auto child = Run(Args(c.args));
    EXPECT_EQ(child->Exit(), c.exit) << c.args[0];
    // The check is a prefix match (rfind at 0), so the "service not available: " case checks only
    // how its line begins.
    EXPECT_EQ(child->Output().rfind(c.output, 0), 0u) << child->Output();
  }
}

// A request the service cannot take is one line and exit code 1; only a
// command line that cannot be read shows the usage, with exit code 2. Both
// echo what was typed, and neither calls the program.
TEST_F(DiagManagerTest, ExplainsMistakesInOneLineOrWithTheUsage) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string line;
  };
  const Case cases[] = {
      {{"start", "0x0335"},
       1,
       "no routine 0x0335 ('0x0335'); the routines are 0x0332, 0x0333, 0x0334, 0x0336, 0x0338"},
      {{"start", "0x0334", "0102"}, 1, "the start of routine 0x0334 takes one data byte; '0102' is 2 bytes"},
      {{"start", "0x0334", "XY"}, 2, "data 'XY' is not hex"},
      {{"start"}, 2, "a routine id is required"},
      {{"read", "0x10000"}, 2, "data identifier '0x10000' is above 0xFFFF"},
      {{"read"}, 2, "at least one data identifier is required"},
      {{"provide", "0x39A"}, 2, "expected ID=DATA[/RESULT], not '0x39A'"},
      {{"Start", "0x0334"}, 2, "unknown command 'Start'"},
  };
  for (const auto& c : cases) {
    auto child = Run(Args(c.args));
    EXPECT_EQ(child->Exit(), c.exit) << c.line;
    const std::string output = child->Output();
    // Each error is expected as the very first line, prefixed with "diag_manager: ".
    EXPECT_EQ(output.rfind("diag_manager: " + c.line + "\n", 0), 0u) << output;
    // The usage text must appear exactly when the exit code is 2.
    EXPECT_EQ(output.find("usage:") != std::string::npos, c.exit == 2) << output;
  }
  // Args is skipped here, so the socket points at a path in the folder where nothing listens. The
  // failure is a runtime one: exit 1 and no usage.
  auto unreachable = Run({"--socket", dir + "/nobody.sock", "results", "0x0334"});
  EXPECT_EQ(unreachable->Exit(), 1);
  EXPECT_EQ(unreachable->Output().find("usage:"), std::string::npos);
}

TEST_F(DiagManagerTest, ProvidesAdaptationValuesAndHashChangesUntilTerminated) {
  // 0x039A carries the two bytes 01 02. 0x039B has no data and only a result after the slash; the
  // test below expects DIAG_RESULT_ERROR_GENERAL for it.
  auto child = Run(Args({"provide", "0x039A=0102", "0x039B=/3"}));
  // ASSERT is used because the proxy below needs the instance to be up.
  ASSERT_TRUE(child->WaitFor("providing DiagnosticDataDistribution instance 1")) << child->Output();

  Proxy proxy(Proxy::HandleType(std::string(dd::DiagnosticDataDistribution::kServiceName), InstanceIdentifier("1")));
  auto ok = proxy.getDiagnosticDataValues(0, {0x039A}).get();
  EXPECT_EQ(ok.dataValues, (std::vector<std::uint8_t>{0x01, 0x02}));
  EXPECT_EQ(ok.result, dd::DIAG_RESULT_OK);
  EXPECT_EQ(proxy.getDiagnosticDataValues(0, {0x039B}).get().result, dd::DIAG_RESULT_ERROR_GENERAL);
  // 0x0001 was not provided, so it is answered as a wrong parameter.
  EXPECT_EQ(proxy.getDiagnosticDataValues(0, {0x0001}).get().result, dd::DIAG_RESULT_WRONG_PARAMETER);
  EXPECT_TRUE(child->WaitFor("getDiagnosticDataValues 0x039A\n"));

  std::promise<void> second;
  int notifications = 0;
  // The promise is fulfilled only on the second notification, which the SIGUSR1 below is expected
  // to bring about.
  proxy.dataValuesHash.SetReceiveHandler([&] {
    if (++notifications == 2) second.set_value();
  });
  // A last-N cache of one keeps only the newest sample, so after Update the front sample holds the
  // latest hash.
  proxy.dataValuesHash.Subscribe(ara::com::EventCacheUpdatePolicy::kLastN, 1);
  child->Signal(SIGUSR1);
  ASSERT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
  proxy.dataValuesHash.Update();
  EXPECT_EQ(proxy.dataValuesHash.GetCachedSamples().front()->front().hash, 2u);

  // SIGTERM is expected to end providing cleanly: exit code 0 and a "stopped providing" line.
  child->Signal(SIGTERM);
  EXPECT_EQ(child->Exit(), 0);
  EXPECT_NE(child->Output().find("stopped providing"), std::string::npos);
}

}  // namespace
