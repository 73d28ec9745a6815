/*
 * Checks the wire bytes of the health messages: a client registration read back after encoding,
 * heartbeat answers with and without a request id, state-change signals in both directions, empty
 * and invalid input, and the gRPC service's full name.
 */
#include <gtest/gtest.h>

#include "health_messages.pb.h"
#include "health_services.grpc.pb.h"
#include "proto/tests/wire_bytes.h"

namespace {

using HealthMessages::V1::ClientHealthMessage;
using HealthMessages::V1::PlatformHealthMessage;

TEST(HealthWire, RegistrationOfRoutinegate) {
  ClientHealthMessage msg;
  msg.mutable_registration_req()->set_client_name("vexa_routinegate");
  // The outer length 18 is the inner tag and length (2 bytes) plus the 16-byte client name.
  std::string expected = Bytes({0x0A, 18, 0x0A, 16}) + "vexa_routinegate";
  EXPECT_EQ(msg.SerializeAsString(), expected);

  ClientHealthMessage back;
  ASSERT_TRUE(back.ParseFromString(expected));
  EXPECT_EQ(back.msg_case(), ClientHealthMessage::kRegistrationReq);
  EXPECT_EQ(back.registration_req().client_name(), "vexa_routinegate");
}

TEST(HealthWire, HeartbeatAnswerWithIdZeroWritesNoField2) {
  ClientHealthMessage msg;
  msg.mutable_check_heartbeat_resp()->set_client_name("a");
  // A unique_request_id of 0 is the proto3 default and is omitted.
  EXPECT_EQ(msg.SerializeAsString(), Bytes({0x1A, 3, 0x0A, 1, 'a'}));
  // 300 adds tag 0x10 and the varint AC 02 (0x2C|0x80, then 300>>7 = 2), raising the length from 3
  // to 6.
  msg.mutable_check_heartbeat_resp()->set_unique_request_id(300);
  EXPECT_EQ(msg.SerializeAsString(), Bytes({0x1A, 6, 0x0A, 1, 'a', 0x10, 0xAC, 0x02}));
}

TEST(HealthWire, StateChangeSignals) {
  PlatformHealthMessage kon;
  kon.mutable_state_change_req()->set_target_signal(HealthMessages::V1::KON);
  EXPECT_EQ(kon.SerializeAsString(), Bytes({0x0A, 2, 0x08, 2}));

  PlatformHealthMessage unspecified;
  unspecified.mutable_state_change_req();
  // With the signal left at its default, only the empty member is written.
  EXPECT_EQ(unspecified.SerializeAsString(), Bytes({0x0A, 0}));

  // An open enum: an unknown number arrives unchanged.
  PlatformHealthMessage seven;
  ASSERT_TRUE(seven.ParseFromString(Bytes({0x0A, 2, 0x08, 7})));
  EXPECT_EQ(static_cast<int>(seven.state_change_req().target_signal()), 7);

  ClientHealthMessage answer;
  answer.mutable_state_change_resp()->set_current_signal(HealthMessages::V1::KOFF);
  EXPECT_EQ(answer.SerializeAsString(), Bytes({0x12, 2, 0x08, 1}));
}

TEST(HealthWire, EmptyAndInvalidInput) {
  PlatformHealthMessage empty;
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_EQ(empty.msg_case(), PlatformHealthMessage::MSG_NOT_SET);
  // A message with nothing set serializes to no bytes.
  EXPECT_EQ(ClientHealthMessage().SerializeAsString(), "");

  PlatformHealthMessage badUtf8;
  // 0xC3 must be followed by a byte in 0x80–0xBF, so 0xC3 0x28 is not valid UTF-8, and the whole
  // parse is expected to fail.
  EXPECT_FALSE(badUtf8.ParseFromString(Bytes({0x12, 4, 0x0A, 2, 0xC3, 0x28})));
}

TEST(HealthWire, ServiceMethodPath) {
  // The generated stub's method table carries the full path.
  EXPECT_STREQ(HealthServices::V1::HealthService::service_full_name(), "HealthServices.V1.HealthService");
}

}  // namespace
