/*
 * Exercises sim::HealthConnector in process against a plain synchronous gRPC client. The tests
 * check that client messages are recorded with their serialized bytes and registration name, and
 * that heartbeat and state change requests reach the newest stream, every stream or a stream
 * picked by name. They also check that a stream can be ended with a chosen status and that stop
 * followed by start works on the same address.
 */
#include "sim/health_connector/health_connector.h"

#include <gtest/gtest.h>

#include <grpcpp/grpcpp.h>

#include "health_services.grpc.pb.h"

namespace {

using namespace std::chrono_literals;
using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;

// A plain synchronous client of the service, independent of the framework.
struct PlainClient {
  // Members are initialized in declaration order: stub and context exist before the stream is
  // opened with them, and the stream is destroyed before them.
  explicit PlainClient(const std::string& address)
      : stub(HealthServices::V1::HealthService::NewStub(
            grpc::CreateChannel(address, grpc::InsecureChannelCredentials()))),
        stream(stub->RegisterForHealthMessagesStream(&context)) {}

  std::unique_ptr<HealthServices::V1::HealthService::Stub> stub;
  grpc::ClientContext context;
  std::unique_ptr<grpc::ClientReaderWriter<ClientHealthMessage, PlatformHealthMessage>> stream;
};

ClientHealthMessage registration(const std::string& name) {
  ClientHealthMessage m;
  m.mutable_registration_req()->set_client_name(name);
  return m;
}

TEST(SimHealthConnector, RecordsMessagesAndSendsRequests) {
  sim::HealthConnector connector;
  // Port 0 lets the system pick a free port; address() then reports the real one.
  ASSERT_TRUE(connector.start("127.0.0.1:0"));
  // With no stream open, sends return false.
  EXPECT_FALSE(connector.sendHeartbeat("x", 1));  // nobody connected yet

  PlainClient client(connector.address());
  ASSERT_TRUE(client.stream->Write(registration("vexa_test")));
  // Waits until stream 0 holds one recorded message, so the registration is known before it is
  // checked.
  ASSERT_TRUE(connector.waitForMessages(0, 1, 5s));
  EXPECT_EQ(connector.registration(0), "vexa_test");
  // The recorded bytes are the message exactly as serialized by the client.
  EXPECT_EQ(connector.received(0)[0].bytes, registration("vexa_test").SerializeAsString());

  ASSERT_TRUE(connector.sendHeartbeat("anyone", 42));
  ASSERT_TRUE(connector.sendStateChange(7));
  PlatformHealthMessage in;
  ASSERT_TRUE(client.stream->Read(&in));
  EXPECT_EQ(in.check_heartbeat_req().client_name(), "anyone");
  EXPECT_EQ(in.check_heartbeat_req().unique_request_id(), 42u);
  ASSERT_TRUE(client.stream->Read(&in));
  EXPECT_EQ(static_cast<int>(in.state_change_req().target_signal()), 7);

  // The empty message is recorded as zero bytes.
  ASSERT_TRUE(client.stream->Write(ClientHealthMessage()));
  ASSERT_TRUE(connector.waitForMessages(0, 2, 5s));
  EXPECT_EQ(connector.received(0)[1].bytes, "");

  // The chosen status, here ABORTED with "bye", reaches the client through Finish.
  ASSERT_TRUE(connector.endStream(grpc::Status(grpc::StatusCode::ABORTED, "bye")));
  EXPECT_FALSE(client.stream->Read(&in));
  EXPECT_EQ(client.stream->Finish().error_code(), grpc::StatusCode::ABORTED);
  ASSERT_TRUE(connector.waitForEnd(0, 5s));
}

TEST(SimHealthConnector, SendsToEveryStreamOrByRegistrationName) {
  sim::HealthConnector connector;
  ASSERT_TRUE(connector.start("127.0.0.1:0"));
  PlainClient first(connector.address());
  ASSERT_TRUE(first.stream->Write(registration("vexa_first")));
  ASSERT_TRUE(connector.waitForMessages(0, 1, 5s));
  PlainClient second(connector.address());
  ASSERT_TRUE(second.stream->Write(registration("vexa_second")));
  ASSERT_TRUE(connector.waitForMessages(1, 1, 5s));

  // sendToAll returns how many streams the request reached, here both.
  EXPECT_EQ(connector.sendToAll(sim::HealthConnector::stateChangeRequest(HealthMessages::V1::KON)), 2u);
  PlatformHealthMessage in;
  for (auto* client : {&first, &second}) {
    ASSERT_TRUE(client->stream->Read(&in));
    EXPECT_EQ(in.state_change_req().target_signal(), HealthMessages::V1::KON);
  }
  // By name: the older stream, although it is not the newest.
  ASSERT_TRUE(connector.sendTo("vexa_first", sim::HealthConnector::heartbeatRequest("vexa_first", 5)));
  ASSERT_TRUE(first.stream->Read(&in));
  EXPECT_EQ(in.check_heartbeat_req().unique_request_id(), 5u);
  // A name that no stream registered sends nothing and returns false.
  EXPECT_FALSE(connector.sendTo("vexa_nobody", sim::HealthConnector::heartbeatRequest("vexa_nobody", 6)));
  // Cancelling both calls ends the streams before the clients go out of scope.
  first.context.TryCancel();
  second.context.TryCancel();
}

TEST(SimHealthConnector, RestartsOnTheSamePort) {
  sim::HealthConnector connector;
  ASSERT_TRUE(connector.start("127.0.0.1:0"));
  const std::string address = connector.address();
  {
    PlainClient client(address);
    ASSERT_TRUE(client.stream->Write(registration("a")));
    ASSERT_TRUE(connector.waitForMessages(0, 1, 5s));
    // stop ends the open stream, and the client sees a failed Read and a non-OK status.
    connector.stop();
    PlatformHealthMessage in;
    EXPECT_FALSE(client.stream->Read(&in));
    EXPECT_FALSE(client.stream->Finish().ok());
  }
  // The same address can be bound again after stop.
  ASSERT_TRUE(connector.start(address));
  PlainClient client(address);
  ASSERT_TRUE(client.stream->Write(registration("b")));
  // The new stream is index 1: records from before the restart are kept and the count goes on.
  ASSERT_TRUE(connector.waitForMessages(1, 1, 5s));
  EXPECT_EQ(connector.registration(1), "b");
  client.stream->WritesDone();  // a half-close ends the stream on the server side
  EXPECT_TRUE(client.stream->Finish().ok());
  EXPECT_TRUE(connector.waitForEnd(1, 5s));
}

}  // namespace
