/*
 * Pins down the protobuf encoding of the diagnostics messages. Messages built in code are
 * serialized and compared with exact bytes; hand-made bytes are then parsed to check packed and
 * unpacked repeated ids, unknown enum numbers, empty and competing oneof members, and malformed
 * data. The last test checks enum names and the full names of a message type and of the gRPC
 * service.
 */
#include <gtest/gtest.h>

#include "diagnostic_messages.pb.h"
#include "diagnostic_services.grpc.pb.h"
#include "proto/tests/wire_bytes.h"

namespace {

namespace dm = diagnostic_messages::V0;

// Messages built in code and the exact bytes they encode to.
TEST(DiagnosticsWire, EncodingVectors) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  std::vector<Case> cases;

  dm::RoutinesIotToPlatformMsg reg;
  reg.mutable_registration_req()->add_rids(0x0334);
  // rids is repeated and written packed: outer field 1 (0x0A, length 4) holds field 1 (0x0A,
  // length 2) with the varint of 0x0334, which is B4 06 (0x34|0x80, then 0x334>>7 = 6).
  cases.push_back({"registration_req", reg.SerializeAsString(), Bytes({0x0A, 0x04, 0x0A, 0x02, 0xB4, 0x06})});

  dm::RoutinesIotToPlatformMsg startResp;
  startResp.mutable_start_routine_resp()->set_rid(0x0334);
  startResp.mutable_start_routine_resp()->set_result(dm::StartRoutineResp::SUCCESS);
  // result SUCCESS is written as 1 after rid, in field-number order.
  cases.push_back(
      {"start_routine_resp", startResp.SerializeAsString(), Bytes({0x12, 0x05, 0x08, 0xB4, 0x06, 0x10, 0x01})});

  dm::RoutinesPlatformToIotMsg startReq;
  startReq.mutable_start_routine_req()->set_rid(0x0334);
  cases.push_back({"start_routine_req", startReq.SerializeAsString(), Bytes({0x12, 0x03, 0x08, 0xB4, 0x06})});

  dm::MeasurementPlatformToIotMsg measReq;
  measReq.mutable_measurement_req()->set_did(0x0369);
  measReq.mutable_measurement_req()->set_unique_request_id(1);
  cases.push_back(
      {"measurement_req", measReq.SerializeAsString(), Bytes({0x12, 0x05, 0x08, 0xE9, 0x06, 0x10, 0x01})});

  dm::RegisterRoutinesResp regResp;
  regResp.set_result(dm::RegisterRoutinesResp::SUCCESS);
  regResp.set_rid(0x0334);
  cases.push_back({"RegisterRoutinesResp", regResp.SerializeAsString(), Bytes({0x08, 0x01, 0x10, 0xB4, 0x06})});

  dm::StopRoutineResp stopResp;
  stopResp.set_result(static_cast<dm::StopRoutineResp::ResultCode>(-1));
  // A negative enum value is sign-extended to 64 bits, so its varint takes ten bytes.
  cases.push_back({"negative enum", stopResp.SerializeAsString(),
                   Bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})});

  dm::AdaptationMsg changed;
  changed.mutable_changed_adaptation_ind();
  // Setting an empty oneof member still writes its tag with length 0.
  cases.push_back({"changed_adaptation_ind", changed.SerializeAsString(), Bytes({0x12, 0x00})});

  // A default message has nothing to write.
  cases.push_back({"CodingReq", dm::CodingReq().SerializeAsString(), ""});

  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

TEST(DiagnosticsWire, PackedAndUnpackedRepeatedIdsBothParse) {
  // The first form repeats tag 0x08 for each id; the second packs both varints under 0x0A with
  // length 4; B3 06 is 0x33 + (6 << 7) = 0x0333.
  for (const std::string& wire : {Bytes({0x08, 0xB4, 0x06, 0x08, 0xB3, 0x06}), Bytes({0x0A, 0x04, 0xB4, 0x06, 0xB3, 0x06})}) {
    dm::RegisterRoutinesReq req;
    ASSERT_TRUE(req.ParseFromString(wire));
    ASSERT_EQ(req.rids_size(), 2);
    EXPECT_EQ(req.rids(0), 0x0334u);
    EXPECT_EQ(req.rids(1), 0x0333u);
  }
}

TEST(DiagnosticsWire, DecodingEdgeCases) {
  dm::StartRoutineResp unknownResult;
  ASSERT_TRUE(unknownResult.ParseFromString(Bytes({0x08, 0xB4, 0x06, 0x10, 0x09})));
  // The unknown number 9 is kept, not replaced by a default.
  EXPECT_EQ(static_cast<int>(unknownResult.result()), 9);

  dm::RoutinesPlatformToIotMsg empty;
  ASSERT_TRUE(empty.ParseFromString(""));
  EXPECT_EQ(empty.msg_case(), dm::RoutinesPlatformToIotMsg::MSG_NOT_SET);

  dm::RoutinesPlatformToIotMsg emptyStart;
  ASSERT_TRUE(emptyStart.ParseFromString(Bytes({0x12, 0x00})));
  // A zero-length member still selects the oneof case, and its fields read as defaults.
  EXPECT_EQ(emptyStart.msg_case(), dm::RoutinesPlatformToIotMsg::kStartRoutineReq);
  EXPECT_EQ(emptyStart.start_routine_req().rid(), 0u);

  // A later oneof member replaces an earlier one.
  dm::RoutinesIotToPlatformMsg both;
  ASSERT_TRUE(both.ParseFromString(Bytes({0x0A, 0x04, 0x0A, 0x02, 0xB4, 0x06, 0x12, 0x05, 0x08, 0xB4, 0x06, 0x10, 0x01})));
  EXPECT_EQ(both.msg_case(), dm::RoutinesIotToPlatformMsg::kStartRoutineResp);

  // Malformed input fails as a whole.
  dm::GetMeasurementResp bad;
  EXPECT_FALSE(bad.ParseFromString(Bytes({0x1A, 0x05, 0x01})));  // length past the end
  EXPECT_FALSE(bad.ParseFromString(Bytes({0x08, 0xFF})));        // truncated varint
  EXPECT_FALSE(bad.ParseFromString(Bytes({0x0E})));              // wire type 6
}

TEST(DiagnosticsWire, EnumNamesAndTypeNames) {
  EXPECT_EQ(dm::GetRoutineResultResp::RoutineStatus_Name(dm::GetRoutineResultResp::FINISHED_CORRECTLY),
            "FINISHED_CORRECTLY");
  // An enum number with no name gives an empty string.
  EXPECT_EQ(dm::StartRoutineResp::ResultCode_Name(static_cast<dm::StartRoutineResp::ResultCode>(9)), "");
  // Type names carry the package.
  EXPECT_EQ(dm::GetMeasurementReq().GetTypeName(), "diagnostic_messages.V0.GetMeasurementReq");
  EXPECT_STREQ(diagnostic_services::V0::DiagnosticService::service_full_name(),
               "diagnostic_services.V0.DiagnosticService");
}

}  // namespace
