/*
 * Checks how the Koru platform connector drives its two handlers. Process state changes reach the
 * DSA handler before the DM handler. Callbacks go to both handlers, routine queries go to the DM
 * handler and adaptation requests go to the DSA handler. Coding and DTC requests are answered by
 * the connector itself, straight away. The last test builds the whole component and shows the
 * connector following the process state broadcast.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <ara/com/internal/runtime.h>

#include "routinegate/autosar/dm_handler/i_dm_handler.h"
#include "routinegate/autosar/dsa_handler/i_dsa_handler.h"
#include "routinegate/autosar/tests/fake_callback.h"
#include "routinegate/autosar/platform_connector/platform_connector_component.h"
#include "routinegate/autosar/platform_connector/platform_connector_koru.h"
#include "routinegate/core/state_manager/error_state_handler.h"

namespace autosar_test {
namespace {

using namespace std::chrono_literals;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrictMock;

// Strict mocks of both handlers let each test fail on any handler call it did not expect.
class MockDsaHandler : public dsa_handler::IDsaHandler {
 public:
  MOCK_METHOD(void, requestAdaptation, (std::weak_ptr<internaldiagtypes::AdaptationRequest>), (override));
  MOCK_METHOD(void, setCallback, (platform_connector::IPlatformConnectorCallback*), (override));
  MOCK_METHOD(void, Connect, (), (override));
  MOCK_METHOD(void, Disconnect, (), (override));
};

class MockDmHandler : public dm_handler::IDmHandler {
 public:
  MOCK_METHOD(void, setCallback, (platform_connector::IPlatformConnectorCallback*), (override));
  MOCK_METHOD(bool, isRoutineSupported, (const std::uint64_t&), (override));
  MOCK_METHOD(void, Connect, (), (override));
  MOCK_METHOD(void, Disconnect, (), (override));
};

class PlatformConnectorKoruTest : public ::testing::Test {
 protected:
  // StrictMock turns every call that was not expected into a failure, so the expectations below
  // also say what must not happen.
  StrictMock<MockDsaHandler> dsa;
  StrictMock<MockDmHandler> dm;
  // The connector holds references to the two mocks, so the mocks are declared first and outlive
  // it.
  platform_connector::koru::PlatformConnectorKoru connector{dsa, dm};
};

TEST_F(PlatformConnectorKoruTest, FollowsTheProcessStateDsaHandlerFirst) {
  {
    // InSequence makes every DSA call land before the matching DM call. Six state changes yield
    // only these four pairs, so two of the changes must reach neither handler.
    InSequence order;
    EXPECT_CALL(dsa, Disconnect());
    EXPECT_CALL(dm, Disconnect());
    EXPECT_CALL(dsa, Connect());
    EXPECT_CALL(dm, Connect());
    EXPECT_CALL(dsa, Disconnect());
    EXPECT_CALL(dm, Disconnect());
    EXPECT_CALL(dsa, Disconnect());
    EXPECT_CALL(dm, Disconnect());
  }
  for (auto state : {state_manager::StartAtInit, state_manager::kOFF, state_manager::kON, state_manager::kOFF,
                     state_manager::StopAtDeinit}) {
    connector.DoRunStateChange(state);
  }
  // The value 9 is not a listed state. The sequence above has no pair left for it.
  connector.DoRunStateChange(static_cast<state_manager::State>(9));
}

TEST_F(PlatformConnectorKoruTest, AFailingDsaConnectSkipsTheDmHandler) {
  // The DM mock has no Connect expectation, so a DM connect after the throwing DSA connect would
  // fail the test.
  EXPECT_CALL(dsa, Connect()).WillOnce([] { throw std::runtime_error("runtime refused"); });
  // The connector does not catch the exception, so it reaches the caller.
  EXPECT_THROW(connector.DoRunStateChange(state_manager::kON), std::runtime_error);
}

TEST_F(PlatformConnectorKoruTest, PassesTheCallbackAndQueriesOn) {
  FakeCallback callback;
  {
    InSequence order;
    EXPECT_CALL(dsa, setCallback(&callback));
    EXPECT_CALL(dm, setCallback(&callback));
    // A null callback is forwarded to both handlers just like a real one.
    EXPECT_CALL(dsa, setCallback(nullptr));
    EXPECT_CALL(dm, setCallback(nullptr));
  }
  connector.setCallback(&callback);
  connector.setCallback(nullptr);

  // The routine query goes only to the DM handler, and its answer comes back unchanged.
  EXPECT_CALL(dm, isRoutineSupported(0x0334)).WillOnce(Return(true));
  EXPECT_TRUE(connector.isRoutineSupported(0x0334));

  auto request = std::make_shared<internaldiagtypes::AdaptationRequest>(0x039A);
  EXPECT_CALL(dsa, requestAdaptation(::testing::_))
      .WillOnce([&](std::weak_ptr<internaldiagtypes::AdaptationRequest> passed) {
        // The handler gets a weak pointer that still locks to the caller's request, so the
        // connector holds no copy of its own.
        EXPECT_EQ(passed.lock(), request);
      });
  connector.requestAdaptation(request);
}

TEST_F(PlatformConnectorKoruTest, AnswersCodingAndDtcRequestsAtOnce) {
  auto coding = std::make_shared<internaldiagtypes::CodingRequest>(0x600);
  auto dtc = std::make_shared<internaldiagtypes::DtcRequest>(0xABCD, internaldiagtypes::Set);
  const auto begin = std::chrono::steady_clock::now();
  connector.requestCoding(coding);
  connector.requestDtc(dtc);
  const auto codingAnswer = coding->waitForResponse();
  const auto dtcAnswer = dtc->waitForResponse();
  // Both waits end within 200 ms, so neither answer waits for any handler or peer.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 200ms);
  EXPECT_EQ(codingAnswer->id, 0x600u);
  EXPECT_EQ(codingAnswer->status, internaldiagtypes::NOT_AVAILABLE);
  EXPECT_TRUE(codingAnswer->payload.empty());
  EXPECT_EQ(dtcAnswer->id, 0xABCDu);
  EXPECT_EQ(dtcAnswer->status, internaldiagtypes::NOT_SUPPORTED);

  // A request whose waiter has gone gets nothing, and nothing fails.
  connector.requestCoding(std::weak_ptr<internaldiagtypes::CodingRequest>(
      std::make_shared<internaldiagtypes::CodingRequest>(0x600)));
  // Each request is handed over as a weak pointer whose last owner is already gone. Both calls
  // must return without error.
  connector.requestDtc(std::weak_ptr<internaldiagtypes::DtcRequest>(
      std::make_shared<internaldiagtypes::DtcRequest>(1, internaldiagtypes::Clear)));
}

TEST(PlatformConnectorComponent, BuildsTheAutosarSideAsAStateListener) {
  state_manager::ErrorStateHandler errors;
  // The component is built against the real runtime and error handler, not against mocks.
  auto component = platform_connector::getPlatformConnectorComponent(errors);
  ASSERT_NE(component->platformConnector, nullptr);
  // 0x0338 is one of the DM handler's routines and 0x0335 is not.
  EXPECT_TRUE(component->platformConnector->isRoutineSupported(0x0338));
  EXPECT_FALSE(component->platformConnector->isRoutineSupported(0x0335));

  // The process state reaches the connector through the broadcast.
  const ara::com::internal::ServiceKey uds{"ac::dm::genericuds::GenericUDSService", "2"};
  auto& runtime = ara::com::internal::Runtime::Get();
  // Setting kON must lead to the generic UDS service instance "2" being offered, and kOFF to its
  // withdrawal.
  EXPECT_TRUE(state_manager::IStateManager::setState(state_manager::kON));
  EXPECT_TRUE(runtime.IsOffered(uds));
  EXPECT_TRUE(state_manager::IStateManager::setState(state_manager::kOFF));
  EXPECT_FALSE(runtime.IsOffered(uds));
}

}  // namespace
}  // namespace autosar_test
