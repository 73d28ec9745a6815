// Adaptation, coding and DTC requests that modules send towards the vehicle.
#include <grpcpp/impl/codegen/client_unary_call.h>

#include "routinegate/service/iot_connector/tests/service_fixture.h"

namespace iot_connector::testing {
namespace {

using namespace std::chrono_literals;
using AR = dm::GetAdaptationResp;

class VehicleRequestsTest : public ServiceTest {
 protected:
  // A module whose call has its client: the client answered one request.
  std::unique_ptr<AdaptationModule> servedAdaptationModule() {
    // Reading the answer makes sure the server has built the client for this call, and so can
    // reach it with change indications, before the test continues. EXPECT is used because gtest's
    // ASSERT macros only work in functions returning void.
    auto module = adaptationModule();
    dm::GetAdaptationReq req;
    req.add_dids(0x0100);
    module->write(req);
    const auto answer = module->next();
    EXPECT_TRUE(answer && answer->has_get_adaptation_resp());
    return module;
  }
};

TEST_F(VehicleRequestsTest, ChangeIndicationsAreDebouncedToOnePerClient) {
  auto first = servedAdaptationModule();
  auto second = servedAdaptationModule();

  const auto start = std::chrono::steady_clock::now();
  // The loop takes about 500 ms. The 700 ms floor below lies past that, so an indication sent
  // straight on any single change would fail the check.
  for (int i = 0; i < 5; ++i) {
    platform_.changeAdaptationValues();
    std::this_thread::sleep_for(100ms);  // the pace of the changes, which the debouncing spans
  }
  for (auto* module : {first.get(), second.get()}) {
    const auto msg = module->next(2s);
    ASSERT_TRUE(msg.has_value());
    EXPECT_TRUE(msg->has_changed_adaptation_ind());
    const auto after = std::chrono::steady_clock::now() - start;
    EXPECT_GE(after, 700ms);
    EXPECT_LT(after, 2000ms);
  }
  // One indication per client is the limit checked here. The 500 ms wait on the first stream
  // already covers the second, so it is only polled briefly.
  EXPECT_FALSE(first->next(500ms).has_value());
  EXPECT_FALSE(second->next(10ms).has_value());
}

// Both ids arrive in one request and are answered in order, one message each.
TEST_F(VehicleRequestsTest, AdaptationAnswersEachIdAndRefusesLargeOnes) {
  platform_.setAdaptationAnswer([](std::uint64_t did) {
    return std::make_shared<internaldiagtypes::AdaptationResponse>(did, internaldiagtypes::Bytes{0x12, 0x34});
  });
  auto module = adaptationModule();
  dm::GetAdaptationReq req;
  req.add_dids(0x1234);
  // 0x10000 is one past the largest two-byte id, so the service answers INVALID_DATA on its own.
  // adaptationRequests() equal to 1 shows that only 0x1234 reached the platform.
  req.add_dids(0x10000);
  module->write(req);
  const auto valid = module->next();
  const auto invalid = module->next();
  ASSERT_TRUE(valid && invalid);
  EXPECT_EQ(valid->get_adaptation_resp().did(), 0x1234u);
  EXPECT_EQ(valid->get_adaptation_resp().result(), AR::SUCCESS);
  EXPECT_EQ(valid->get_adaptation_resp().payload(), "\x12\x34");
  EXPECT_EQ(invalid->get_adaptation_resp().did(), 0x10000u);
  EXPECT_EQ(invalid->get_adaptation_resp().result(), AR::INVALID_DATA);
  EXPECT_TRUE(invalid->get_adaptation_resp().payload().empty());
  EXPECT_EQ(platform_.adaptationRequests(), 1);
}

TEST_F(VehicleRequestsTest, AdaptationStatusesMapToResults) {
  struct Case {
    int status;  // 0 stands for "platform does not answer"
    AR::ResultCode result;
  };
  // The status 0 case checks that an absent platform answer ends in FAILED, like the FAILED status
  // itself.
  const Case cases[] = {
      {internaldiagtypes::NOT_AVAILABLE, AR::UNKNOWN}, {internaldiagtypes::NOT_READY, AR::NOT_READY},
      {internaldiagtypes::NOT_ALLOWED, AR::NOT_ALLOWED}, {internaldiagtypes::FAILED, AR::FAILED},
      {0, AR::FAILED},
  };
  auto module = adaptationModule();
  for (const auto& c : cases) {
    // Capturing c by reference is sound because the cases array outlives every call. Each
    // iteration replaces the answer before writing its request on the same call.
    platform_.setAdaptationAnswer([&c](std::uint64_t did) -> std::shared_ptr<internaldiagtypes::AdaptationResponse> {
      if (c.status == 0) return nullptr;
      return std::make_shared<internaldiagtypes::AdaptationResponse>(did, c.status);
    });
    dm::GetAdaptationReq req;
    req.add_dids(0x0100);
    module->write(req);
    const auto msg = module->next();
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->get_adaptation_resp().result(), c.result) << "status " << c.status;
  }
}

TEST_F(VehicleRequestsTest, EmptyAdaptationRequestEndsTheCall) {
  auto module = adaptationModule();
  // An empty id list makes onMessage throw, which ends the whole stream. finish() then reports the
  // exception's code and its joined message text.
  module->write(dm::GetAdaptationReq());
  const grpc::Status status = module->finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "RoutineGate aborted, because a required argument was not set - fill dids!");
}

// The fake platform has no coding set. The result must be UNKNOWN, and the payload stays empty
// because it is filled only on a valid status.
TEST_F(VehicleRequestsTest, CodingIsUnknownWhileThePlatformHasNone) {
  grpc::ClientContext context;
  dm::CodingResp resp;
  const grpc::Status status = stub_->RequestCoding(&context, dm::CodingReq(), &resp);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(resp.result(), dm::CodingResp::UNKNOWN);
  EXPECT_TRUE(resp.payload().empty());
}

TEST_F(VehicleRequestsTest, DtcRequestsAreForwardedOrRefused) {
  struct Case {
    const char* name;
    bool set;
    bool hasMessage;
    std::uint64_t dtc;
    grpc::StatusCode code;
    std::string message;
  };
  // 0xFFFFFF is the largest three-byte DTC and passes, while 0x1000000 equals the service's limit
  // and is refused. The empty case sends a message with no case set, which the service's default
  // branch refuses. The trailing space in the expected text matches the service's message exactly.
  const Case cases[] = {
      {"set largest", true, true, 0xFFFFFF, grpc::StatusCode::OK, ""},
      {"clear", false, true, 0x123456, grpc::StatusCode::OK, ""},
      {"set four bytes", true, true, 0x1000000, grpc::StatusCode::INVALID_ARGUMENT,
       "The dtcfcc is invalid, it should be 3 bytes long. "},
      {"empty", true, false, 0, grpc::StatusCode::INVALID_ARGUMENT, "Invalid DTC message"},
  };
  for (const auto& c : cases) {
    dm::DtcIotToPlatformMsg req;
    if (c.hasMessage && c.set) req.mutable_set_dtc_req()->set_dtc(c.dtc);
    if (c.hasMessage && !c.set) req.mutable_clear_dtc_req()->set_dtc(c.dtc);
    grpc::ClientContext context;
    dm::DtcPlatformToIotMsg resp;
    const grpc::Status status = stub_->RequestModifyDtcUnary(&context, req, &resp);
    EXPECT_EQ(status.error_code(), c.code) << c.name;
    EXPECT_EQ(status.error_message(), c.message) << c.name;
    // For refused requests only the status is compared, never the response body.
    if (c.code != grpc::StatusCode::OK) continue;
    if (c.set) {
      EXPECT_EQ(resp.set_dtc_resp().dtc(), c.dtc);
      EXPECT_EQ(resp.set_dtc_resp().result(), dm::SetDtcResp::NOT_SUPPORTED);
    } else {
      EXPECT_EQ(resp.clear_dtc_resp().dtc(), c.dtc);
      EXPECT_EQ(resp.clear_dtc_resp().result(), dm::ClearDtcResp::NOT_SUPPORTED);
    }
  }
}

// The path names a method the service does not offer. Calling it raw on the same channel shows
// that gRPC itself answers UNIMPLEMENTED.
TEST_F(VehicleRequestsTest, UnknownMethodIsUnimplemented) {
  const grpc::internal::RpcMethod method("/diagnostic_services.V0.DiagnosticService/NoSuchMethod",
                                         grpc::internal::RpcMethod::NORMAL_RPC);
  grpc::ClientContext context;
  dm::CodingResp resp;
  const grpc::Status status =
      grpc::internal::BlockingUnaryCall(channel_.get(), method, &context, dm::CodingReq(), &resp);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

}  // namespace
}  // namespace iot_connector::testing
