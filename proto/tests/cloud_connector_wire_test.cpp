/*
 * Checks the protobuf wire bytes of the cloud connector command envelope. A registration request
 * built in code is compared with hand-assembled bytes, and response bytes are parsed to see which
 * oneof member they select, including an unknown field, empty input and a status number with no
 * enum value.
 */
#include <gtest/gtest.h>

#include "cloud_connector_messages.pb.h"
#include "cloud_connector_services.grpc.pb.h"
#include "proto/tests/wire_bytes.h"

namespace {

namespace cc = cloud_connector_messages::v1;

TEST(CloudConnectorWire, RegistrationRequest) {
  cc::CommandEnvelopeReq req;
  req.mutable_cmdregisterreq()->set_command_name("QVNotify");
  req.mutable_cmdregisterreq()->set_client_id("%container_update");
  // Each string follows its tag and length, e.g. 0x12 and 17 before "%container_update"; inner is
  // 2+8+2+17 = 29 bytes, so a one-byte outer length suffices.
  const std::string inner = Bytes({0x0A, 8}) + "QVNotify" + Bytes({0x12, 17}) + "%container_update";
  EXPECT_EQ(req.SerializeAsString(), Bytes({0x0A, static_cast<int>(inner.size())}) + inner);
}

TEST(CloudConnectorWire, ResponsesAsTheyArrive) {
  struct Case {
    const char* name;
    std::string bytes;
    cc::CommandEnvelopeResp::MessageCase expected;
  };
  // Outer field 3 is no member of the oneof, so the parse succeeds with no case set; empty input
  // also sets none.
  const Case cases[] = {
      {"registered", Bytes({0x0A, 12, 0x0A, 8}) + "QVNotify" + Bytes({0x10, 1}), cc::CommandEnvelopeResp::kCmdRegisterResp},
      {"command", Bytes({0x12, 9, 0x0A, 1, 'c', 0x1A, 1, 'm', 0x32, 1, 'p'}), cc::CommandEnvelopeResp::kCmdMessage},
      {"field 3 only", Bytes({0x1A, 2, 0x08, 1}), cc::CommandEnvelopeResp::MESSAGE_NOT_SET},
      {"empty", "", cc::CommandEnvelopeResp::MESSAGE_NOT_SET},
  };
  for (const auto& c : cases) {
    cc::CommandEnvelopeResp resp;
    ASSERT_TRUE(resp.ParseFromString(c.bytes)) << c.name;
    EXPECT_EQ(resp.message_case(), c.expected) << c.name;
  }
  cc::CommandEnvelopeResp command;
  ASSERT_TRUE(command.ParseFromString(cases[1].bytes));
  EXPECT_EQ(command.cmdmessage().tolv_message_id(), "m");
  EXPECT_EQ(command.cmdmessage().payload(), "p");

  // Status 2 does not exist; the number arrives and is no valid value.
  cc::CommandEnvelopeResp two;
  ASSERT_TRUE(two.ParseFromString(Bytes({0x0A, 2, 0x10, 2})));
  EXPECT_FALSE(cc::CommandRegisterResp::Status_IsValid(two.cmdregisterresp().status()));
}

}  // namespace
