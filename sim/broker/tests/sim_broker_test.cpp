// sim_broker as tools/run uses it: it refuses clients that do not
// authenticate, logs the refusal, ends its broker with itself, and says so
// when its port is taken.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <string>

#include "clsdk/sdk_factory.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using fennic::clsdk::ConnectionStatus;
using fennic::clsdk::SDKFactory;

// Each test gets its own temporary folder; `output` is the file in it that the child program's
// output is sent to, and the tests read it back.
class SimBroker : public ::testing::Test {
 protected:
  edge_testing::TempDir folder{"simbroker"};
  const std::string output = folder.file("out.txt");
};

// Connects once with a JSON configuration and disconnects again, returning what connect reported.
// With AuthDisabled true the client does not authenticate. An instance that cannot be created or
// initialised counts as Error.
ConnectionStatus connectTo(int port, const std::string& id, bool authDisabled) {
  auto connection = SDKFactory::createInstance(
      id, "{\"hostname\": \"127.0.0.1\", \"port\": " + std::to_string(port) +
              ", \"enableLogging\": false, \"AuthDisabled\": " + (authDisabled ? "true" : "false") + "}");
  if (!connection || !connection->init(nullptr, nullptr, nullptr)) return ConnectionStatus::Error;
  const ConnectionStatus status = connection->connect();
  connection->disConnect();
  return status;
}

TEST_F(SimBroker, RefusesUnauthenticatedClientsAndStopsItsBrokerOnSigterm) {
  const std::string log = folder.file("broker.log");
  const int port = edge_testing::freeLoopbackPort();
  edge_testing::ChildProcess broker(SIM_BROKER_BIN, {"--port", std::to_string(port), "--log-file", log}, {}, output);
  ASSERT_TRUE(edge_testing::waitForText(output, "broker listening on 127.0.0.1:" + std::to_string(port), 10s))
      << edge_testing::readFile(output);
  std::smatch pid;
  const std::string text = edge_testing::readFile(output);
  // The program reports the broker's process id as "(pid N)". It is kept so that, after SIGTERM,
  // the test can check that the broker process ended too.
  ASSERT_TRUE(std::regex_search(text, pid, std::regex("\\(pid (\\d+)\\)")));
  const pid_t mosquitto = std::stoi(pid[1]);

  EXPECT_EQ(connectTo(port, "authenticated", false), ConnectionStatus::Ok);
  EXPECT_EQ(connectTo(port, "no-authentication", true), ConnectionStatus::AuthenticationError);
  EXPECT_TRUE(edge_testing::waitForText(log, "disconnected, not authorised.", 5s)) << edge_testing::readFile(log);

  const auto signalled = std::chrono::steady_clock::now();
  broker.signal(SIGTERM);
  EXPECT_EQ(broker.waitForExit(5s), 0);
  // The exit must come within 2 s of the signal, well before the 5 s wait would give up.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
  // Signal 0 only probes for the process. A failure with ESRCH means no such process is left, so
  // the broker ended together with sim_broker.
  EXPECT_TRUE(::kill(mosquitto, 0) != 0 && errno == ESRCH);
}

TEST_F(SimBroker, FailsWithALineWhenItsPortIsTaken) {
  // The port stays bound for as long as `taken` lives, so the program cannot listen on it. It must
  // exit with 1 and print exactly this one line.
  edge_testing::TakenLoopbackPort taken;
  edge_testing::ChildProcess broker(SIM_BROKER_BIN, {"--port", std::to_string(taken.port())}, {}, output);
  EXPECT_EQ(broker.waitForExit(10s), 1);
  EXPECT_EQ(edge_testing::readFile(output), "sim_broker: port " + std::to_string(taken.port()) +
                                                " on 127.0.0.1 is already in use by another process\n");
}

}  // namespace
