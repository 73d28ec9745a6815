// The AUTOSAR side together with the real diagnostics service: the diagnostic
// manager and the DiagnosticDataDistribution service are played through the
// ara::com stand-in's test controllers, the modules by gRPC clients on a free
// loopback port.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <string>

#include <ara/com/testing/data_distribution_provider.h>
#include <ara/com/testing/diagnostic_manager.h>

#include "diagnostic_services.grpc.pb.h"
#include "testing/free_port.h"
#include "routinegate/service/iot_connector/iot_connector.h"
#include "routinegate/service/iot_connector/tests/service_fixture.h"
#include "routinegate/autosar/platform_connector/platform_connector_component.h"
#include "routinegate/core/state_manager/error_state_handler.h"
#include "routinegate/autosar/tests/test_support.h"

namespace autosar_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace dm = diagnostic_messages::V0;
namespace ds = diagnostic_services::V0;
namespace dd = wim::services::diagnosticdatadistribution;
using iot_connector::testing::AdaptationModule;
using iot_connector::testing::FixedEnv;
using iot_connector::testing::MeasurementModule;
using iot_connector::testing::RoutineModule;

// Joins the AUTOSAR component with a real IotConnector on a free loopback port and brings both to
// kON. The members are destroyed in reverse order: service_ goes before autosar_, whose platform
// connector it uses, and errors_ goes last, after the component that uses it.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logEverything();
    autosar_ = platform_connector::getPlatformConnectorComponent(errors_);
    // A port that was free a moment ago may be taken before the server binds.
    for (int attempt = 0; attempt < 5 && !service_; ++attempt) {
      env_ = std::make_unique<FixedEnv>(edge_testing::freeLoopbackEndpoint());
      auto service = std::make_unique<iot_connector::IotConnector>(*env_, platform());
      try {
        // StartAtInit reaches only the service; the platform connector first acts on kON below.
        service->DoRunStateChange(state_manager::StartAtInit);
        service_ = std::move(service);
      } catch (const std::runtime_error&) {
      }
    }
    ASSERT_TRUE(service_) << "the diagnostics service did not start";
    // The kOFF before kON takes both sides through one full off-on cycle before the test starts.
    broadcast(state_manager::kOFF);
    broadcast(state_manager::kON);
    stub_ = ds::DiagnosticService::NewStub(
        grpc::CreateChannel(*env_->get(env_vars::GrpcListenAddress), grpc::InsecureChannelCredentials()));
  }

  void TearDown() override {
    if (service_) {
      // Sent only when the service started, since broadcast dereferences service_.
      broadcast(state_manager::StopAtDeinit);
    }
  }

  platform_connector::IPlatformConnector& platform() { return *autosar_->platformConnector; }

  // Completes the platform with its DiagnosticDataDistribution service, so
  // that no error is active.
  void provideDsa() {
    dsa_.Offer();
    // The error list is empty before the first search too: wait for the find.
    ASSERT_TRUE(eventually([&] {
      return countLines(capture_, "Found DSA Service") > 0 &&
             errors_.firstActiveError() == state_manager::NO_ERROR_CODE;
    }));
  }

  // What the process state broadcast does: every listener in creation order.
  void broadcast(state_manager::State state) {
    // The platform connector hears the state before the service, as it was created first.
    platform().DoRunStateChange(state);
    service_->DoRunStateChange(state);
  }

  // Waits for the SUCCESS registration answer, so a routine call made afterwards finds the module.
  std::unique_ptr<RoutineModule> routineModule(std::uint64_t rid) {
    auto module = std::make_unique<RoutineModule>([this](grpc::ClientContext* c) { return stub_->RegisterRoutinesStream(c); });
    dm::RoutinesIotToPlatformMsg registration;
    registration.mutable_registration_req()->add_rids(rid);
    module->write(registration);
    auto answer = module->next();
    EXPECT_TRUE(answer && answer->registration_resp().result() == dm::RegisterRoutinesResp::SUCCESS);
    return module;
  }

  std::unique_ptr<MeasurementModule> measurementModule(const std::vector<std::uint64_t>& dids) {
    auto module =
        std::make_unique<MeasurementModule>([this](grpc::ClientContext* c) { return stub_->RegisterMeasurementStream(c); });
    dm::MeasurementIotToPlatformMsg registration;
    for (auto did : dids) registration.mutable_registration_req()->add_dids(did);
    module->write(registration);
    // The service answers once per registered identifier, so one answer is read per DID.
    for (std::size_t i = 0; i < dids.size(); ++i) {
      auto answer = module->next();
      EXPECT_TRUE(answer && answer->registration_resp().result() == dm::RegisterMeasurementsResp::SUCCESS);
    }
    return module;
  }

  std::unique_ptr<AdaptationModule> adaptationModule() {
    return std::make_unique<AdaptationModule>([this](grpc::ClientContext* c) { return stub_->RegisterAdaptationStream(c); });
  }

  // Asks for adaptation values and collects one answer per identifier.
  std::vector<dm::GetAdaptationResp> adapt(AdaptationModule& module, const std::vector<std::uint64_t>& dids) {
    dm::GetAdaptationReq request;
    for (auto did : dids) request.add_dids(did);
    module.write(request);
    std::vector<dm::GetAdaptationResp> answers;
    // Stops early if the stream ends, so it can return fewer answers than were asked for; callers
    // check the size.
    while (answers.size() < dids.size()) {
      auto msg = module.next();
      if (!msg) break;
      if (msg->has_get_adaptation_resp()) answers.push_back(msg->get_adaptation_resp());
    }
    return answers;
  }

  CallEnd readDids(std::uint8_t serviceId, const Bytes& data, Bytes* answer = nullptr) {
    // The manager's call goes through the platform connector's DM side to the service; endOf waits
    // for its end and fills `answer` on a value.
    return endOf(manager_.HandleMessage(serviceId, data), answer);
  }

  state_manager::ErrorStateHandler errors_;
  ara::com::testing::DataDistributionProvider dsa_;
  std::unique_ptr<platform_connector::PlatformConnectorComponent> autosar_;
  std::unique_ptr<FixedEnv> env_;
  std::unique_ptr<iot_connector::IotConnector> service_;
  std::unique_ptr<ds::DiagnosticService::Stub> stub_;
  ara::com::testing::DiagnosticManager manager_;
  ara::log::testing::CaptureRecords capture_;
};

// The same DID read twice: once with no active error, and once after EHC_CANNOT_CONNECT is set,
// where the answer changes in bytes 4 and 6.
TEST_F(BridgeTest, ReadDataByIdentifierAnswersTheOwnStatusAndRefusesWhatItCannotServe) {
  ASSERT_NO_FATAL_FAILURE(provideDsa());
  Bytes answer;
  ASSERT_EQ(readDids(0x22, {0x9C, 0x03}, &answer).kind, CallEnd::Value);
  EXPECT_EQ(answer, (Bytes{0x9C, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  errors_.setError(state_manager::EHC_CANNOT_CONNECT);
  ASSERT_EQ(readDids(0x22, {0x9C, 0x03}, &answer).kind, CallEnd::Value);
  EXPECT_EQ(answer, (Bytes{0x9C, 0x03, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));

  // Each tuple is a service id, the request data and the single NRC byte expected: an unhandled
  // service, empty data, data of odd length, and a DID that no module registered.
  const std::array<std::tuple<std::uint8_t, Bytes, std::uint8_t>, 4> refusals{{
      {0x19, {0x9C, 0x03}, 0x11},
      {0x22, {}, 0x13},
      {0x22, {0x9C, 0x03, 0x69}, 0x13},
      {0x22, {0x69, 0x03}, 0x31},  // no module serves 0x0369
  }};
  for (const auto& [serviceId, data, nrc] : refusals) {
    const CallEnd end = readDids(serviceId, data);
    EXPECT_EQ(end.kind, CallEnd::NegativeAnswer);
    EXPECT_EQ(end.data, Bytes{nrc}) << int{serviceId} << " " << data.size();
  }
  // The unserved DID read logs this line with the DID in hex.
  EXPECT_TRUE(capture_.Contains("UNKNOWN for 0x369"));
}

// The request bytes 0x03 0x9C give DID 0x9C03, low byte first. The answer repeats each DID's two
// bytes as sent, followed by that module's payload, in request order.
TEST_F(BridgeTest, ModuleMeasurementsAreReadInRequestOrderLowByteFirst) {
  auto module = measurementModule({0x9C03, 0x0369});
  std::vector<std::uint64_t> asked;
  // Answers exactly two measurement requests and records their DIDs, so the test can check the
  // order in which the modules were asked.
  std::thread answering([&] {
    for (int i = 0; i < 2; ++i) {
      auto msg = module->next();
      if (!msg) return;
      const auto& request = msg->measurement_req();
      asked.push_back(request.did());
      dm::MeasurementIotToPlatformMsg reply;
      reply.mutable_measurement_resp()->set_did(request.did());
      reply.mutable_measurement_resp()->set_unique_request_id(request.unique_request_id());
      reply.mutable_measurement_resp()->set_payload(request.did() == 0x9C03 ? std::string("\xAA", 1) : "\x01\x02");
      module->write(reply);
    }
  });
  Bytes answer;
  const CallEnd end = readDids(0x22, {0x03, 0x9C, 0x69, 0x03}, &answer);
  answering.join();
  ASSERT_EQ(end.kind, CallEnd::Value) << end.text;
  EXPECT_EQ(answer, (Bytes{0x03, 0x9C, 0xAA, 0x69, 0x03, 0x01, 0x02}));
  EXPECT_EQ(asked, (std::vector<std::uint64_t>{0x9C03, 0x0369}));
}

// No IotConnector exists here, so no callback is set and the read is refused with 0x10
// (kNrcGeneralReject).
TEST(BridgeWithoutService, ReadDataByIdentifierIsRefusedWhileNoCallbackIsSet) {
  logEverything();
  state_manager::ErrorStateHandler errors;
  auto autosar = platform_connector::getPlatformConnectorComponent(errors);
  autosar->platformConnector->DoRunStateChange(state_manager::kON);
  ara::com::testing::DiagnosticManager manager;
  auto future = manager.HandleMessage(0x22, {0x9C, 0x03});
  EXPECT_EQ(endOf(future).data, Bytes{0x10});
  autosar->platformConnector->DoRunStateChange(state_manager::StopAtDeinit);
}

// The first round answers SUCCESS and gets a value. The second answers FAILED, which the Start
// table turns into conditions-not-correct in Start's byte of the negative data.
TEST_F(BridgeTest, RoutineStartReachesTheModuleAndItsAnswerComesBack) {
  auto module = routineModule(0x0334);
  for (auto result : {dm::StartRoutineResp::SUCCESS, dm::StartRoutineResp::FAILED}) {
    auto future = manager_.Start(0x0334, 0x05);
    auto request = module->next();
    ASSERT_TRUE(request && request->has_start_routine_req());
    EXPECT_EQ(request->start_routine_req().rid(), 0x0334u);
    // The byte after the routine id reaches the module unchanged as the payload.
    EXPECT_EQ(request->start_routine_req().payload(), std::string("\x05", 1));
    dm::RoutinesIotToPlatformMsg reply;
    reply.mutable_start_routine_resp()->set_rid(0x0334);
    reply.mutable_start_routine_resp()->set_result(result);
    module->write(reply);

    const CallEnd end = endOf(future);
    if (result == dm::StartRoutineResp::SUCCESS) {
      EXPECT_EQ(end.kind, CallEnd::Value) << end.text;
      EXPECT_TRUE(capture_.Contains("SUCCESS for 0x334"));
    } else {
      EXPECT_EQ(end.kind, CallEnd::NegativeAnswer);
      EXPECT_EQ(end.data, (Bytes{0xFF, 0x22, 0xFF}));
      EXPECT_EQ(end.text, "RoutineService_ContainerUpdateRoutine::UDSServiceFailed::2");
      EXPECT_TRUE(capture_.Contains("UNKNOWN for 0x334"));
    }
  }
}

// The expected status bytes are those of kRequestResultsRows. NOT_SPECIFIED ends in the general
// error, with 0x10 in RequestResults' byte.
TEST_F(BridgeTest, RequestResultsCarriesThePackedRoutineStatus) {
  using Status = dm::GetRoutineResultResp;
  struct Case {
    Status::RoutineStatus status;
    std::optional<std::uint8_t> statusByte;  // none: refused with 0x10
  };
  const std::array<Case, 5> cases{{
      {Status::FINISHED_CORRECTLY, 0x24},
      {Status::ACTIVE, 0x01},
      {Status::ABORTED, 0x12},
      {Status::EXECUTION_STUCK, 0x03},
      {Status::NOT_SPECIFIED, std::nullopt},
  }};
  // The DSA service is offered first, so the only active error afterwards is the DM general error.
  ASSERT_NO_FATAL_FAILURE(provideDsa());
  auto module = routineModule(0x0334);
  for (const auto& c : cases) {
    std::uint8_t statusByte = 0;
    auto future = manager_.RequestResults(0x0334);
    auto request = module->next();
    ASSERT_TRUE(request && request->has_get_result_req());
    dm::RoutinesIotToPlatformMsg reply;
    reply.mutable_get_result_resp()->set_rid(0x0334);
    reply.mutable_get_result_resp()->set_status(c.status);
    // The payload is left out of the answer, which carries only the status byte.
    reply.mutable_get_result_resp()->set_payload("ignored");
    module->write(reply);

    const CallEnd end = endOf(std::move(future), &statusByte);
    if (c.statusByte) {
      ASSERT_EQ(end.kind, CallEnd::Value) << end.text;
      EXPECT_EQ(statusByte, *c.statusByte);
    } else {
      EXPECT_EQ(end.data, (Bytes{0x10, 0xFF, 0xFF}));
      EXPECT_TRUE(capture_.Contains("General Error"));
      EXPECT_EQ(errors_.firstActiveError(), state_manager::KORU_DM_GENERAL_ERROR);
    }
  }
}

// Stop on a routine with no module is refused in Stop's byte and logged with Stop's NOT_SUPPORTED
// text. A Start that the module never answers ends as a broken promise after about a second, with
// the line of kTimedOut.
TEST_F(BridgeTest, StopWithoutModuleIsRefusedAndASilentModuleBreaksTheCall) {
  auto stop = manager_.Stop(0x0336);
  EXPECT_EQ(endOf(stop).data, (Bytes{0xFF, 0xFF, 0x22}));
  EXPECT_TRUE(capture_.Contains("NOT_SUPPORTED for 0x336"));

  auto module = routineModule(0x0334);
  const auto begin = std::chrono::steady_clock::now();
  auto start = manager_.Start(0x0334, 0x01);
  const CallEnd end = endOf(start);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(end.kind, CallEnd::BrokenPromise) << end.text;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(capture_.Contains("Internal Routine request did 0x334 timed out, no client response - ignoring"));

  // Cancel is not offered for routines and reaches no module.
  auto cancel = manager_.Cancel(0x0334);
  EXPECT_EQ(endOf(cancel).kind, CallEnd::OtherError);
  // The module saw the earlier Start request and nothing after it, so the Cancel call reached no
  // module.
  auto sent = module->next(100ms);
  ASSERT_TRUE(sent && sent->has_start_routine_req());
  EXPECT_FALSE(module->next(100ms).has_value());
}

// Before the service is found, adaptation answers NOT_READY and the not-found error becomes
// active. Once the service is offered, each DSA result maps to its gRPC result, and withdrawing
// the service sets the error again.
TEST_F(BridgeTest, AdaptationValuesComeFromTheDataDistributionService) {
  auto module = adaptationModule();
  auto before = adapt(*module, {0x039A});
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].result(), dm::GetAdaptationResp::NOT_READY);
  EXPECT_TRUE(eventually([&] { return errors_.firstActiveError() == state_manager::KORU_DSA_SERVICE_NOT_FOUND; }));

  ara::com::testing::DataDistributionProvider provider;
  provider.SetAnswer(0x039A, {{0x01, 0x02}, dd::DIAG_RESULT_OK});
  provider.SetAnswer(0x039B, {{}, dd::DIAG_RESULT_ERROR_INIT_NOT_READY});
  provider.SetAnswer(0x039C, {{}, dd::DIAG_RESULT_WRONG_PARAMETER});
  provider.SetAnswer(0x039D, {{}, dd::DIAG_RESULT_ERROR_GENERAL});
  provider.Offer();
  ASSERT_TRUE(eventually([&] { return errors_.firstActiveError() == state_manager::NO_ERROR_CODE; }));

  auto answers = adapt(*module, {0x039A, 0x039B, 0x039C, 0x039D});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0].result(), dm::GetAdaptationResp::SUCCESS);
  EXPECT_EQ(answers[0].payload(), std::string("\x01\x02"));
  EXPECT_EQ(answers[1].result(), dm::GetAdaptationResp::NOT_READY);
  // WRONG_PARAMETER becomes NOT_AVAILABLE on the platform side, which reaches the module as
  // UNKNOWN.
  EXPECT_EQ(answers[2].result(), dm::GetAdaptationResp::UNKNOWN);
  EXPECT_EQ(answers[3].result(), dm::GetAdaptationResp::FAILED);

  provider.StopOffer();
  EXPECT_TRUE(eventually([&] { return errors_.firstActiveError() == state_manager::KORU_DSA_SERVICE_NOT_FOUND; }));
}

// Two adaptation clients each get one indication when the service is found. Three hash changes
// sent back to back then give each client exactly one more indication, and no further one within
// 1.2 s.
TEST_F(BridgeTest, HashChangesReachEveryAdaptationClientOnceDebounced) {
  std::array<std::unique_ptr<AdaptationModule>, 2> modules{adaptationModule(), adaptationModule()};
  // An answer shows that the service knows the module's stream.
  for (auto& module : modules) ASSERT_EQ(adapt(*module, {0x039A}).size(), 1u);

  auto changeIndication = [](AdaptationModule& module, std::chrono::milliseconds limit) {
    auto msg = module.next(limit);
    return msg && msg->has_changed_adaptation_ind();
  };
  ara::com::testing::DataDistributionProvider provider;
  provider.Offer();
  // Finding the service is a change of its own.
  for (auto& module : modules) EXPECT_TRUE(changeIndication(*module, 3s));
  // A change reported while the indications are still being queued is
  // covered by them; the next one starts a debounce of its own.
  ASSERT_TRUE(eventually([&] { return capture_.Contains("Notified 2 clients about Adaptation change"); }));

  // The three updates follow one another with no pause, so one debounce covers all of them.
  for (std::uint64_t hash : {1, 2, 3}) provider.SetDataValuesHash({{0x039A, hash}});
  for (auto& module : modules) {
    EXPECT_TRUE(changeIndication(*module, 3s));
    EXPECT_FALSE(changeIndication(*module, 1200ms));
  }
}

// Both answers come from PlatformConnectorKoru without any module or platform service taking part.
TEST_F(BridgeTest, CodingAndDtcRequestsAreAnsweredByThePlatformSide) {
  grpc::ClientContext codingContext;
  dm::CodingResp coding;
  ASSERT_TRUE(stub_->RequestCoding(&codingContext, dm::CodingReq(), &coding).ok());
  EXPECT_EQ(coding.result(), dm::CodingResp::UNKNOWN);

  grpc::ClientContext dtcContext;
  dm::DtcIotToPlatformMsg dtcRequest;
  dtcRequest.mutable_set_dtc_req()->set_dtc(0x123456);
  dm::DtcPlatformToIotMsg dtc;
  ASSERT_TRUE(stub_->RequestModifyDtcUnary(&dtcContext, dtcRequest, &dtc).ok());
  EXPECT_EQ(dtc.set_dtc_resp().result(), dm::SetDtcResp::NOT_SUPPORTED);
}

// kOFF must return within 500 ms while a Start call is open, and the module's later answer still
// completes that call. After kOFF, new routine and UDS calls fail. After kON again, the status
// read works once no error is active.
TEST_F(BridgeTest, KoffWithdrawsTheServicesWithoutLosingAnAnswerInFlight) {
  ASSERT_NO_FATAL_FAILURE(provideDsa());
  auto module = routineModule(0x0334);
  auto inFlight = manager_.Start(0x0334, 0x02);
  auto request = module->next();
  ASSERT_TRUE(request && request->has_start_routine_req());

  const auto begin = std::chrono::steady_clock::now();
  broadcast(state_manager::kOFF);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);

  dm::RoutinesIotToPlatformMsg reply;
  reply.mutable_start_routine_resp()->set_rid(0x0334);
  reply.mutable_start_routine_resp()->set_result(dm::StartRoutineResp::SUCCESS);
  module->write(reply);
  EXPECT_EQ(endOf(inFlight).kind, CallEnd::Value);

  auto afterKoff = manager_.Start(0x0334, 0x02);
  EXPECT_EQ(endOf(afterKoff).kind, CallEnd::OtherError);
  auto udsAfterKoff = manager_.HandleMessage(0x22, {0x9C, 0x03});
  EXPECT_EQ(endOf(udsAfterKoff).kind, CallEnd::OtherError);

  broadcast(state_manager::kON);
  ASSERT_TRUE(eventually([&] { return errors_.firstActiveError() == state_manager::NO_ERROR_CODE; }));
  Bytes answer;
  ASSERT_EQ(readDids(0x22, {0x9C, 0x03}, &answer).kind, CallEnd::Value);
  // Byte 4 is 0x01, the value it has in the first read of the status test, when no error was
  // active.
  EXPECT_EQ(answer.at(4), 0x01);
}

}  // namespace
}  // namespace autosar_test
