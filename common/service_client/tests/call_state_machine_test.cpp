/*
 * Tests the bidirectional streaming call state machine against a local health-service server.
 * Messages written to the write queue reach the server in order, server messages come out of the
 * read queue, and each way a call ends finishes the read queue with a matching status and marks
 * the machine finished. The endings tested are an unreachable server, a server status, an
 * unparsable message, a cancel and a forced cancel. CallFixture creates a client, builds a machine
 * around its own write and read queues and starts it with call. TearDown cancels and waits on the
 * machine before releasing it and then the client.
 */
#include "common/service_client/grpc_client_core/bidirectional_streaming_async_state_machine.h"

#include <gtest/gtest.h>

#include "sim/health_connector/health_connector.h"
#include "common/service_client/tests/test_support.h"

namespace {

using namespace std::chrono_literals;
using producer_consumer::Result;
using test_support::ClientHealthMessage;
using test_support::HealthService;
using test_support::PlatformHealthMessage;

using WriteQueue = producer_consumer::ProducerConsumer<ClientHealthMessage, bool, grpc::Status, double, std::milli>;
using ReadQueue = producer_consumer::ProducerConsumer<PlatformHealthMessage, bool, grpc::Status, double, std::milli>;
using Stream = grpc_client_core::BidirectionalStreamingAsyncStateMachine<HealthService, ClientHealthMessage,
                                                                          PlatformHealthMessage, double, std::milli>;

// The tests compare this message's serialized bytes with what the server received.
ClientHealthMessage heartbeatAnswer(std::uint64_t id) {
  ClientHealthMessage m;
  m.mutable_check_heartbeat_resp()->set_client_name("vexa_test");
  m.mutable_check_heartbeat_resp()->set_unique_request_id(id);
  return m;
}

// One call on a client of the engine, with the queues a user-code machine would own.
struct CallFixture : ::testing::Test {
  void open(const std::string& address) {
    client = grpc_client_core::makeGrpcClient(address, test_support::fastConfig(), log.callback());
    // The id "call" is the one that appears in log lines as "AsyncClient: call - ...".
    machine = std::make_shared<Stream>(test_support::prepareHealthStream, writes, reads, "call");
    client->call(machine);
  }
  void TearDown() override {
    if (machine) {
      // A plain cancel and a bounded wait let the call's pending completions finish before the
      // machine and the client are released.
      machine->cancel(false);
      machine->waitUntilFinished(5000ms);
      machine.reset();
    }
    client.reset();
  }

  test_support::LogLines log;
  WriteQueue writes;
  ReadQueue reads;
  std::unique_ptr<grpc_client_core::IGrpcClient> client;
  std::shared_ptr<Stream> machine;
};

TEST_F(CallFixture, UnreachableServerEndsTheCallWithUnavailable) {
  sim::HealthConnector probe;  // take a free port and close it again
  ASSERT_TRUE(probe.start("127.0.0.1:0"));
  const std::string address = probe.address();
  probe.stop();

  open(address);
  std::future<bool> ack;
  const Result queued = writes.produce(heartbeatAnswer(1), &ack);
  // The write may be refused if the call has already ended; only an accepted message has an
  // acknowledgement to check.
  if (queued == Result::Success) {
    EXPECT_FALSE(ack.get());  // never sent
  }
  ASSERT_TRUE(machine->waitUntilFinished(5000ms));
  PlatformHealthMessage in;
  // Finished after only 100 ms shows that the queue was closed by the end of the call, not that it
  // timed out.
  EXPECT_EQ(reads.consume(&in, nullptr, 100), Result::Finished);
  EXPECT_EQ(reads.getStatus().error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_EQ(reads.getStatus().error_message(), "failed to connect to all addresses");
  // After the end, the write queue refuses new messages.
  EXPECT_EQ(writes.produce(heartbeatAnswer(2)), Result::Failure);
}

TEST_F(CallFixture, WritesInOrderReadsAndHalfClosesWhenTheWriterFinishes) {
  sim::HealthConnector server;
  ASSERT_TRUE(server.start("127.0.0.1:0"));
  open(server.address());

  std::future<bool> first, second;
  ASSERT_EQ(writes.produce(heartbeatAnswer(1), &first), Result::Success);
  ASSERT_EQ(writes.produce(heartbeatAnswer(2), &second), Result::Success);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  ASSERT_TRUE(server.waitForMessages(0, 2, 5s));
  EXPECT_EQ(server.received(0)[0].bytes, heartbeatAnswer(1).SerializeAsString());
  EXPECT_EQ(server.received(0)[1].bytes, heartbeatAnswer(2).SerializeAsString());

  // Read back from the read queue as check_heartbeat_req with request id 9.
  ASSERT_TRUE(server.sendHeartbeat("vexa_test", 9));
  PlatformHealthMessage in;
  ASSERT_EQ(reads.consume(&in, nullptr, 5000), Result::Success);
  EXPECT_EQ(in.check_heartbeat_req().unique_request_id(), 9u);

  writes.finishProducing();  // the user closes its side
  // Closing the write queue makes the machine half-close; the server then sees the end of the
  // stream, and the call ends with an OK status.
  ASSERT_TRUE(server.waitForEnd(0, 5s));
  ASSERT_TRUE(machine->waitUntilFinished(5000ms));
  EXPECT_EQ(reads.consume(&in, nullptr, 100), Result::Finished);
  EXPECT_TRUE(reads.getStatus().ok()) << reads.getStatus().error_message();
}

TEST_F(CallFixture, ServerEndingTheStreamFinishesTheReadQueueWithItsStatus) {
  sim::HealthConnector server;
  ASSERT_TRUE(server.start("127.0.0.1:0"));
  open(server.address());
  ASSERT_TRUE(server.waitForStreams(1, 5s));
  // The ABORTED status set by the server becomes the read queue's final status.
  ASSERT_TRUE(server.endStream(grpc::Status(grpc::StatusCode::ABORTED, "restart")));
  PlatformHealthMessage in;
  EXPECT_EQ(reads.consume(&in, nullptr, 5000), Result::Finished);
  EXPECT_EQ(reads.getStatus().error_code(), grpc::StatusCode::ABORTED);
  EXPECT_TRUE(machine->waitUntilFinished(5000ms));
}

// The server's side stays open after a message that does not parse: the
// call is cancelled rather than waiting for a status that never comes.
TEST_F(CallFixture, AMessageThatDoesNotParseCancelsTheCall) {
  sim::HealthConnector server;
  ASSERT_TRUE(server.start("127.0.0.1:0"));
  open(server.address());
  ASSERT_TRUE(server.waitForStreams(1, 5s));
  ASSERT_TRUE(server.sendBytes(std::string(1, '\xFF')));
  PlatformHealthMessage in;
  EXPECT_EQ(reads.consume(&in, nullptr, 5000), Result::Finished);
  // CANCELLED, not a status from the server, because the machine cancels the call itself.
  EXPECT_EQ(reads.getStatus().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(machine->waitUntilFinished(5000ms));
  EXPECT_TRUE(log.contains("AsyncClient: call - read failed while the call was open: call cancelled"));
  EXPECT_TRUE(server.waitForEnd(0, 5s));
}

TEST_F(CallFixture, CancelEndsASilentCall) {
  sim::HealthConnector server;
  ASSERT_TRUE(server.start("127.0.0.1:0"));
  open(server.address());
  ASSERT_TRUE(server.waitForStreams(1, 5s));
  // The 50 ms wait fails while the stream is open and silent, showing the call does not end on its
  // own.
  EXPECT_FALSE(machine->waitUntilFinished(50ms));
  machine->cancel(false);
  ASSERT_TRUE(machine->waitUntilFinished(5000ms));
  EXPECT_EQ(reads.getStatus().error_code(), grpc::StatusCode::CANCELLED);
}

TEST_F(CallFixture, ForcedCancelCountsAsFinishedAtOnce) {
  sim::HealthConnector server;
  ASSERT_TRUE(server.start("127.0.0.1:0"));
  open(server.address());
  ASSERT_TRUE(server.waitForStreams(1, 5s));
  machine->cancel(true);
  // A forced cancel marks the machine finished inside cancel, so even a 1 ms wait succeeds.
  EXPECT_TRUE(machine->waitUntilFinished(1ms));
  EXPECT_TRUE(log.contains("AsyncClient: call - cancel: force=true"));
}

TEST_F(CallFixture, InitializeChecksAndRunsOnce) {
  sim::HealthConnector server;
  ASSERT_TRUE(server.start("127.0.0.1:0"));
  open(server.address());
  try {
    // call reaches initialize a second time, which throws because the channel and queue are
    // already set.
    client->call(machine);
    ADD_FAILURE() << "second initialize accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "AsyncStateMachineBase::initialize - state machine can only be initialized once!");
  }
  auto fresh = std::make_shared<Stream>(test_support::prepareHealthStream, writes, reads, "fresh");
  // A null channel is rejected before any state is stored, and the empty id on the next line is
  // rejected in the constructor.
  EXPECT_THROW(fresh->initialize(nullptr, std::make_shared<grpc::CompletionQueue>(), false), std::invalid_argument);
  EXPECT_THROW(Stream(test_support::prepareHealthStream, writes, reads, ""), std::invalid_argument);
}

}  // namespace
