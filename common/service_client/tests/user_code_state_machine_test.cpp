#include "common/service_client/grpc_client_user/user_code_state_machine_base.h"

#include <gtest/gtest.h>

#include "sim/health_connector/health_connector.h"
#include "common/service_client/tests/test_support.h"

namespace {

using namespace std::chrono_literals;
using grpc_client_core::ClientConfig;
using test_support::eventually;
using test_support::fastConfig;
using test_support::TestMachine;

TEST(UserCodeStateMachine, ConstructorChecksIdAndDurationRanges) {
  auto client = grpc_client_core::makeGrpcClient("127.0.0.1:1", fastConfig(), [](auto, const auto&) {});
  struct Case {
    std::function<void(ClientConfig&)> change;
    const char* name;  // nullptr: valid
  };
  const Case cases[] = {
      {[](ClientConfig& c) { c.readMessageWait = 75, c.readMessageSpin = 80; }, "read message durations mismatch"},
      {[](ClientConfig& c) { c.deadlockWarningWait = 499; }, "deadlock warning"},
      {[](ClientConfig& c) { c.deadlockWarningWait = 500; }, nullptr},
      {[](ClientConfig& c) { c.deadlockWarningWait = 5000; }, nullptr},
      {[](ClientConfig& c) { c.deadlockWarningSpin = 0; }, "deadlock warning spin"},
      {[](ClientConfig& c) { c.writeMessageWait = 1501; }, "write message"},
      {[](ClientConfig& c) { c.writeMessageSpin = 751; }, "write message spin"},
      {[](ClientConfig& c) { c.reconnectWait = 60001; }, "reconnect"},
      {[](ClientConfig& c) { c.reconnectSpin = 49; }, "reconnect spin"},
      {[](ClientConfig& c) { c.reconnectWait = 600, c.reconnectSpin = 700; }, "reconnect durations mismatch"},
  };
  for (const auto& c : cases) {
    ClientConfig config = fastConfig();
    c.change(config);
    if (c.name == nullptr) {
      EXPECT_NO_THROW(TestMachine(*client, config));
      continue;
    }
    try {
      TestMachine machine(*client, config);
      ADD_FAILURE() << "accepted: " << c.name;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), std::string("UserCodeStateMachineBase::UserCodeStateMachineBase - invalid range: ") +
                              c.name + "!");
    }
  }
}

struct UserCodeFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(server.start("127.0.0.1:0"));
    client = grpc_client_core::makeGrpcClient(server.address(), fastConfig(), log.callback());
  }
  void TearDown() override {
    machines.clear();  // each stops and waits in its destructor
    client.reset();
    server.stop();
  }
  TestMachine& machine(int resumeLimit = 0) {
    machines.push_back(std::make_unique<TestMachine>(*client, fastConfig(), resumeLimit));
    return *machines.back();
  }

  sim::HealthConnector server;
  test_support::LogLines log;
  std::unique_ptr<grpc_client_core::IGrpcClient> client;
  std::vector<std::unique_ptr<TestMachine>> machines;
};

TEST_F(UserCodeFixture, RegistersAnswersAndStopsOnCancel) {
  TestMachine& m = machine();
  m.schedule();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  EXPECT_EQ(server.registration(0), "vexa_test");
  EXPECT_THROW(m.grpcStatus(), std::logic_error);  // only once stopping

  ASSERT_TRUE(server.sendHeartbeat("vexa_test", 5));
  ASSERT_TRUE(server.waitForMessages(0, 2, 5s));
  EXPECT_EQ(server.received(0)[1].message->check_heartbeat_resp().unique_request_id(), 5u);

  try {
    m.schedule();
    ADD_FAILURE() << "scheduled twice";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "UserCodeStateMachineBase::schedule - state machine can only be scheduled once!");
  }

  const auto start = std::chrono::steady_clock::now();
  m.cancelAndWait();  // noticed within one read slice; the stream is closed
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(m.lifecycle(), grpc_client_user::Stopped);
  EXPECT_EQ(m.finalizeCount, 1);
  EXPECT_TRUE(server.waitForEnd(0, 5s));
  EXPECT_NO_THROW(m.grpcStatus());
}

TEST_F(UserCodeFixture, StartsOverAfterTheStreamEnds) {
  TestMachine& m = machine();
  m.schedule();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  const int initializedBefore = m.initializeCount;
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.endStream());
  ASSERT_TRUE(server.waitForMessages(1, 1, 5s));  // a new call, registered again
  // ... after the pause of reconnectWait (500 ms).
  EXPECT_GE(std::chrono::steady_clock::now() - ended, 450ms);
  EXPECT_EQ(server.registration(1), "vexa_test");
  EXPECT_EQ(m.initializeCount, initializedBefore + 1) << log.dump();
}

TEST_F(UserCodeFixture, ResumeLimitAndStopRequestEndTheMachine) {
  TestMachine& limited = machine(3);
  limited.onResume = [](TestMachine&, bool&) { return true; };
  limited.schedule();
  ASSERT_TRUE(eventually([&] { return limited.lifecycle() == grpc_client_user::Stopped; }));
  EXPECT_EQ(limited.resumeCount, 3);

  TestMachine& requested = machine();
  requested.onResume = [](TestMachine&, bool& stop) {
    stop = true;
    return false;  // would otherwise start over
  };
  requested.schedule();
  ASSERT_TRUE(eventually([&] { return requested.lifecycle() == grpc_client_user::Stopped; }));
  EXPECT_EQ(requested.resumeCount, 1);
  EXPECT_EQ(requested.initializeCount, 1);
}

TEST_F(UserCodeFixture, OperationsCheckTheirState) {
  TestMachine& m = machine();
  bool received = false;
  try {
    m.readMessage(received);
    ADD_FAILURE() << "read outside Running";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "UserCodeStateMachineBase::readMessage - state machine must be running!");
  }
  EXPECT_THROW(m.writeMessage(), std::logic_error);

  std::promise<std::string> secondCall;
  std::promise<std::string> zeroSpin;
  m.onInitialize = [&](TestMachine& self) {
    self.call(test_support::prepareHealthStream);
    try {
      self.call(test_support::prepareHealthStream);
      secondCall.set_value("accepted");
    } catch (const std::logic_error& e) {
      secondCall.set_value(e.what());
    }
    try {
      self.interruptibleExecuteAndWait([](double) { return true; }, 10, 0);
      zeroSpin.set_value("accepted");
    } catch (const std::invalid_argument& e) {
      zeroSpin.set_value(e.what());
    }
    return self.registerStream() || true;
  };
  m.onResume = [](TestMachine&, bool& stop) { return !(stop = true); };
  m.schedule();
  EXPECT_EQ(secondCall.get_future().get(), "UserCodeStateMachineBase::call - call started before previous one stopped!");
  EXPECT_EQ(zeroSpin.get_future().get(),
            "UserCodeStateMachineBase::interruptibleExecuteAndWait - spin duration cannot be zero!");
  EXPECT_TRUE(log.contains("UserClient: TestMachine - UserCodeStateMachineBase::call - call started"));
}

TEST_F(UserCodeFixture, InterruptibleWaitCountsSpinsAndStopsOnCancel) {
  TestMachine& m = machine();
  std::promise<int> steps;
  std::promise<bool> negative;
  m.onInitialize = [&](TestMachine& self) {
    int count = 0;
    self.interruptibleExecuteAndWait([&count](double) { return ++count == 100; }, 50, 10);
    steps.set_value(count);
    negative.set_value(self.interruptibleExecuteAndWait([](double) { return true; }, -1, 10));
    return true;
  };
  std::promise<void> reading;
  std::atomic<bool> readReturned{false};
  m.onResume = [&](TestMachine& self, bool&) {
    reading.set_value();
    bool received = false;
    // A read with no limit: only the cancellation ends it, after one slice.
    while (self.readMessage(received) && !received && !readReturned) readReturned = true;
    return true;
  };
  m.schedule();
  EXPECT_EQ(steps.get_future().get(), 5);  // the wait of 50 in spins of 10
  EXPECT_FALSE(negative.get_future().get());
  reading.get_future().wait();
  m.cancelAndWait();
  EXPECT_TRUE(readReturned);
  EXPECT_EQ(m.resumeCount, 1);
}

TEST_F(UserCodeFixture, WriteAfterTheStreamEndedFailsAtOnce) {
  TestMachine& m = machine();
  std::promise<std::pair<bool, std::chrono::steady_clock::duration>> result;
  m.onResume = [&](TestMachine& self, bool& stop) {
    bool received = false;
    while (self.readMessage(received)) {
    }
    const auto start = std::chrono::steady_clock::now();
    const bool ok = self.writeMessage();
    result.set_value({ok, std::chrono::steady_clock::now() - start});
    stop = true;
    return false;
  };
  m.schedule();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  server.endStream(grpc::Status(grpc::StatusCode::ABORTED, "restart"));
  auto [ok, took] = result.get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_LT(took, 1s);
  ASSERT_TRUE(eventually([&] { return m.lifecycle() == grpc_client_user::Stopped; }));
  EXPECT_EQ(m.grpcStatus().error_code(), grpc::StatusCode::ABORTED);
  EXPECT_EQ(m.grpcStatusText(), "code 10: restart");
  EXPECT_FALSE(m.isGrpcStatusOk());
}

}  // namespace

namespace {

// A cancel-all asked for when no machine was active must not stop the machines
// of an engine started later in the same process.
TEST(UserCodeStateMachineEngine, CancelAllDoesNotOutliveItsEngine) {
  sim::HealthConnector server;
  ASSERT_TRUE(server.start("127.0.0.1:0"));
  {
    auto client = grpc_client_core::makeGrpcClient(server.address(), fastConfig(), [](auto, const auto&) {});
    grpc_client_core::GrpcClient::cancelAllUserCodeStateMachines();
    EXPECT_TRUE(grpc_client_core::GrpcClient::isCancellationInProgress());
  }
  auto client = grpc_client_core::makeGrpcClient(server.address(), fastConfig(), [](auto, const auto&) {});
  TestMachine machine(*client, fastConfig());
  machine.schedule();
  ASSERT_TRUE(server.waitForMessages(0, 1, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(machine.lifecycle(), grpc_client_user::Running);
}

}  // namespace
