#include "routinegate/core/health_connector/health_connector.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "common/service_client/grpc_client_core/grpc_client.h"
#include "sim/health_connector/health_connector.h"
#include "testing/eventually.h"
#include "testing/notify_socket.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using edge_testing::eventually;
using HealthMessages::V1::ClientHealthMessage;
using state_manager::IStateManager;
using state_manager::State;

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}


// The service manager's notification socket, named to this process.
class NotifySocket {
 public:
  NotifySocket() { ::setenv("NOTIFY_SOCKET", socket_.path().c_str(), 1); }
  ~NotifySocket() { ::unsetenv("NOTIFY_SOCKET"); }
  // The next datagram, or "" when none arrives in time.
  std::string next(std::chrono::milliseconds limit) { return socket_.receive(limit).value_or(""); }

 private:
  edge_testing::TempDir dir_{"rgnotify"};
  edge_testing::NotifySocket socket_{dir_.file("sock")};
};

// A component that follows the process state, as the platform connector and
// the diagnostics service connector do.
class Listener : public IStateManager {
 public:
  Listener(std::string name, std::vector<std::string>& journal, std::mutex& lock)
      : name_(std::move(name)), journal_(journal), lock_(lock) {}
  void DoRunStateChange(State state) override {
    if (onChange) onChange(state);
    std::lock_guard guard(lock_);
    journal_.push_back(name_ + ":" + std::to_string(state));
  }
  std::function<void(State)> onChange;

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  std::mutex& lock_;
};


// routinegate's core as its composition root builds it, against the simulated
// health connector on a free loopback port.
struct HealthConnectorFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(server.start("127.0.0.1:0"));
    address = server.address();
    ::setenv("RG_HEALTH_CONNECTOR_TARGET", address.c_str(), 1);
    envVars = std::make_unique<env_vars::EnvVars>();
    errors = std::make_unique<state_manager::ErrorStateHandler>();
    platform = std::make_unique<Listener>("platform", journal, journalLock);
    iot = std::make_unique<Listener>("iot", journal, journalLock);
    client = health_connector::makeHealthGrpcClient(*envVars);
    connector = std::make_unique<health_connector::HealthConnector>(*envVars, *errors, *client,
                                                                     health_connector::healthClientConfig());
  }
  void TearDown() override {
    connector.reset();
    client.reset();
    iot.reset();
    platform.reset();
    server.stop();
    ::unsetenv("RG_HEALTH_CONNECTOR_TARGET");
  }
  // What main does at start-up.
  void startUp() {
    IStateManager::setState(state_manager::StartAtInit);
    IStateManager::setState(state_manager::kOFF);
  }
  // The answer to the n-th request on stream 0 (message 0 is the registration).
  std::string answer(std::size_t n) {
    EXPECT_TRUE(server.waitForMessages(0, n + 1, 5s));
    auto messages = server.received(0);
    return messages.size() > n ? messages[n].bytes : "<none>";
  }
  std::vector<std::string> journalCopy() {
    std::lock_guard guard(journalLock);
    return journal;
  }

  ara::log::testing::CaptureRecords records;
  NotifySocket notify;
  sim::HealthConnector server;
  std::string address;
  std::mutex journalLock;
  std::vector<std::string> journal;
  std::unique_ptr<env_vars::EnvVars> envVars;
  std::unique_ptr<state_manager::ErrorStateHandler> errors;
  std::unique_ptr<Listener> platform;
  std::unique_ptr<Listener> iot;
  std::unique_ptr<grpc_client_core::IGrpcClient> client;
  std::unique_ptr<health_connector::HealthConnector> connector;
};

TEST_F(HealthConnectorFixture, RegistersThenReportsReady) {
  startUp();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  EXPECT_EQ(server.received(0)[0].bytes, bytes({0x0A, 18, 0x0A, 16}) + "vexa_routinegate");
  EXPECT_EQ(notify.next(5s), "READY=1");
  EXPECT_EQ(errors->firstActiveError(), state_manager::NO_ERROR_CODE);
  EXPECT_TRUE(records.Contains("Implemented Health APIs: HealthServices.V1.HealthService"));
  EXPECT_TRUE(records.Contains("Connected Routinegate to EHC on endpoint(IP and port) " + address));
  EXPECT_TRUE(eventually([&] { return records.Contains("sd_notify triggered, status: 1"); }));
}

TEST_F(HealthConnectorFixture, AnswersOnlyItsOwnHeartbeats) {
  startUp();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));

  ASSERT_TRUE(server.sendHeartbeat("vexa_routinegate", 42));
  EXPECT_EQ(answer(1), bytes({0x1A, 20, 0x0A, 16}) + "vexa_routinegate" + bytes({0x10, 42}));
  EXPECT_TRUE(records.Contains("with client name vexa_routinegate and unique_request_id 42"));  // logged before the answer

  // Another name, or a message without content: the empty message is written.
  ASSERT_TRUE(server.sendHeartbeat("vexa_tunnelgate", 43));
  EXPECT_EQ(answer(2), "");
  EXPECT_TRUE(records.Contains("Received Heartbeat message with unexpected client name vexa_tunnelgate - ignoring!"));
  ASSERT_TRUE(server.sendHeartbeat("VEXA_ROUTINEGATE", 44));
  EXPECT_EQ(answer(3), "");
  ASSERT_TRUE(server.sendBytes(""));
  EXPECT_EQ(answer(4), "");
  EXPECT_TRUE(records.Contains("Unknown message type HealthMessages.V1.PlatformHealthMessage - ignoring!"));
}

TEST_F(HealthConnectorFixture, StateChangesReachEveryListenerInOrderBeforeTheAnswer) {
  startUp();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  // Whether the answer had already left when a listener was told.
  std::atomic<std::size_t> seenByPlatform{0};
  platform->onChange = [&](State) { seenByPlatform = server.received(0).size(); };

  struct Step {
    int signal;
    std::string answerBytes;
    std::vector<std::string> notified;  // appended to the journal
    const char* outcome;
  };
  const Step steps[] = {
      {HealthMessages::V1::KON, bytes({0x12, 2, 0x08, 2}), {"platform:2", "iot:2"}, "Performed health state change"},
      {HealthMessages::V1::KON, bytes({0x12, 2, 0x08, 2}), {}, "No state change or is already in that state"},
      {HealthMessages::V1::KOFF, bytes({0x12, 2, 0x08, 1}), {"platform:4", "iot:4"}, "Performed health state change"},
      {HealthMessages::V1::KOFF, bytes({0x12, 2, 0x08, 1}), {}, "No state change or is already in that state"},
      {HealthMessages::V1::NOT_SPECIFIED, bytes({0x12, 0}), {}, "Ignored unknown platform state"},
      {7, bytes({0x12, 2, 0x08, 7}), {}, "Ignored unknown platform state"},
  };
  std::size_t index = 1;
  for (const auto& step : steps) {
    const auto before = journalCopy().size();
    records.Clear();
    ASSERT_TRUE(server.sendStateChange(step.signal));
    EXPECT_EQ(answer(index), step.answerBytes) << "signal " << step.signal;
    auto after = journalCopy();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()),
              step.notified)
        << "signal " << step.signal;
    if (!step.notified.empty()) {
      EXPECT_EQ(seenByPlatform, index);  // the answer had not left yet
    }
    EXPECT_TRUE(eventually([&] { return records.Contains(step.outcome); })) << step.outcome;
    if (step.signal == HealthMessages::V1::KOFF) {
      EXPECT_TRUE(records.Contains("with KOFF"));
      EXPECT_TRUE(records.Contains("KPI-0003 kOFF: Ifc Deinit done "));
    }
    ++index;
  }
}

TEST_F(HealthConnectorFixture, RetriesAboutOnceASecondWhileTheHealthConnectorIsDown) {
  server.stop();
  startUp();
  const std::string warning =
      "Connection attempt of Routinegate to EHC on endpoint(IP and port) " + address + " not succeeded";
  ASSERT_TRUE(eventually([&] { return errors->firstActiveError() == state_manager::EHC_CANNOT_CONNECT; }));
  std::this_thread::sleep_for(3s);  // the window in which the attempts are counted
  int attempts = 0;
  for (const auto& r : records.Records()) attempts += r.text.find(warning) != std::string::npos;
  EXPECT_GE(attempts, 2);
  EXPECT_LE(attempts, 5);
  EXPECT_EQ(notify.next(10ms), "");  // not ready before the first registration

  ASSERT_TRUE(server.start(address));
  ASSERT_TRUE(server.waitForMessages(0, 1, 10s));
  EXPECT_EQ(notify.next(5s), "READY=1");
  EXPECT_TRUE(eventually([&] { return errors->firstActiveError() == state_manager::NO_ERROR_CODE; }));
  EXPECT_EQ(server.streamCount(), 1u);
}

TEST_F(HealthConnectorFixture, RegistersAgainAndReportsReadyAfterARestart) {
  startUp();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  EXPECT_EQ(notify.next(5s), "READY=1");
  server.stop();
  ASSERT_TRUE(server.start(address));
  ASSERT_TRUE(server.waitForMessages(1, 1, 10s));
  EXPECT_EQ(server.registration(1), "vexa_routinegate");
  EXPECT_EQ(notify.next(5s), "READY=1");
}

// A message that does not parse leaves the server's side open: the client
// cancels the call and starts over as after a clean end, with one error line.
TEST_F(HealthConnectorFixture, StartsOverAfterAMessageThatDoesNotParse) {
  startUp();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  const struct {
    const char* name;
    std::string sent;  // empty: a clean end of the stream
    int errorLines;
  } cases[] = {
      {"a single byte FF", bytes({0xFF}), 1},
      {"a truncated sub-message", bytes({0x0A, 0x05, 0x01}), 1},
      {"a clean end", "", 0},
  };
  std::size_t stream = 0;
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records.Clear();
    ASSERT_TRUE(c.sent.empty() ? server.endStream() : server.sendBytes(c.sent));
    ++stream;
    ASSERT_TRUE(server.waitForMessages(stream, 1, 5s)) << "a new stream within a few seconds";
    EXPECT_EQ(server.registration(stream), "vexa_routinegate");
    ASSERT_TRUE(server.sendHeartbeat("vexa_routinegate", ++id));
    ASSERT_TRUE(server.waitForMessages(stream, 2, 5s));
    EXPECT_EQ(server.received(stream)[1].bytes,
              bytes({0x1A, 20, 0x0A, 16}) + "vexa_routinegate" + bytes({0x10, static_cast<int>(id)}));
    int errorLines = 0;
    for (const auto& r : records.Records()) errorLines += r.level <= ara::log::LogLevel::kError;
    EXPECT_EQ(errorLines, c.errorLines);
    EXPECT_EQ(c.errorLines > 0, records.Contains("read failed while the call was open: call cancelled"));
  }
}

// Kept last: once StopAtDeinit has been set, the process follows no KON or KOFF.
TEST_F(HealthConnectorFixture, ShutdownIgnoresLateSignalsAndDoesNotHang) {
  startUp();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  // The platform connector takes its time to stop while a KON arrives: the
  // health thread must not wait for ever for the broadcast that the main
  // thread holds while it waits for the health thread.
  platform->onChange = [&](State state) {
    if (state != state_manager::StopAtDeinit) return;
    server.sendStateChange(HealthMessages::V1::KON);
    std::this_thread::sleep_for(300ms);  // the slow stop, with the KON arriving meanwhile
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(IStateManager::setState(state_manager::StopAtDeinit));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NO_THROW(connector->grpcStatus());  // only once the machine has stopped
  const auto seen = journalCopy();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "platform:2"), 0);
  EXPECT_TRUE(server.waitForEnd(0, 5s));
}

}  // namespace
