// ReadDataByIdentifier through the generic UDS service, with the diagnostics
// service played by a fake.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "routinegate/autosar/tests/dm_handler_fixture.h"

namespace autosar_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using internaldiagtypes::MeasurementResponse;

// Builds a response that carries a payload. ConcatenatesOneRecordPerAnsweredDidInRequestOrder
// shows that such a payload goes into the answer, while withStatus builds a response with a status
// only.
std::shared_ptr<MeasurementResponse> valid(std::uint64_t did, Bytes payload) {
  return std::make_shared<MeasurementResponse>(did, std::move(payload));
}
std::shared_ptr<MeasurementResponse> withStatus(std::uint64_t did, int status) {
  return std::make_shared<MeasurementResponse>(did, status);
}

class GenericUdsTest : public ConnectedDmHandler {
 protected:
  // Sends one UDS message through the manager's controller and waits for the call to end. When
  // answer is given, it receives the bytes of a positive answer.
  CallEnd read(std::uint8_t serviceId, const Bytes& data, Bytes* answer = nullptr) {
    return endOf(manager.HandleMessage(serviceId, data), answer);
  }
};

// These are the nine data bytes the handler gives for its status DID 0x039C while it is connected
// and no error is active.
const Bytes kStatusOfferedNoError{0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Every refusal ends with the same error text and code 2, and only the NRC byte differs. No
// callback gives 0x10, a SID other than 0x22 gives 0x11, and an empty or odd-length DID list gives
// 0x13. All of these are refused before any module is asked.
TEST_F(GenericUdsTest, RefusesWhatIsNotAReadDataByIdentifier) {
  struct Case {
    bool withCallback;
    std::uint8_t serviceId;
    Bytes data;
    std::uint8_t nrc;
    const char* line;
  };
  const std::array<Case, 5> cases{{
      {false, 0x22, {0x9C, 0x03}, 0x10, "callbacks is not set"},
      {true, 0x19, {0x9C, 0x03}, 0x11, "SID incorrect"},
      {true, 0x2E, {}, 0x11, "SID incorrect"},
      {true, 0x22, {}, 0x13, "Size incorrect"},
      {true, 0x22, {0x69, 0x03, 0x9C}, 0x13, "Size incorrect"},
  }};
  for (const auto& c : cases) {
    // The first case removes the callback and the following ones put it back, so each case sets it
    // itself.
    handler.setCallback(c.withCallback ? &callback : nullptr);
    capture.Clear();
    const CallEnd end = read(c.serviceId, c.data);
    EXPECT_EQ(end.kind, CallEnd::NegativeAnswer) << c.line;
    EXPECT_EQ(end.data, Bytes{c.nrc}) << c.line;
    EXPECT_EQ(end.text, "GenericUDSService::UDSServiceFailed::2");
    EXPECT_EQ(end.code, 2);
    EXPECT_TRUE(capture.Contains(c.line)) << c.line;
  }
  EXPECT_TRUE(callback.dids().empty());
}

TEST_F(GenericUdsTest, AnswersItsOwnStatusDidWithoutAskingTheModules) {
  Bytes answer;
  // The bytes 9C 03 name 0x039C, the handler's own DID, and it answers from its own state without
  // calling the fake.
  ASSERT_EQ(read(0x22, {0x9C, 0x03}, &answer).kind, CallEnd::Value);
  Bytes expected{0x9C, 0x03};
  expected.insert(expected.end(), kStatusOfferedNoError.begin(), kStatusOfferedNoError.end());
  EXPECT_EQ(answer, expected);

  errors.setError(state_manager::EHC_CANNOT_CONNECT);
  ASSERT_EQ(read(0x22, {0x9C, 0x03}, &answer).kind, CallEnd::Value);
  EXPECT_EQ(answer, (Bytes{0x9C, 0x03, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
  // The error is cleared so that it cannot change the record read in the next step.
  errors.clearError(state_manager::EHC_CANNOT_CONNECT);

  // Every request clears a general error of an earlier call before it reads.
  errors.setError(state_manager::KORU_DM_GENERAL_ERROR);
  ASSERT_EQ(read(0x22, {0x9C, 0x03}, &answer).kind, CallEnd::Value);
  EXPECT_EQ(Bytes(answer.begin() + 2, answer.end()), kStatusOfferedNoError);

  EXPECT_TRUE(callback.dids().empty());
}

// readInternalDid is called directly here. Disconnected, it gives nine zero bytes; connected, it
// gives the offered record. For 0x0369, which it does not handle itself, it returns an empty
// result and logs.
TEST_F(GenericUdsTest, StatusDidShowsWhetherTheServicesAreOffered) {
  handler.Disconnect();
  EXPECT_EQ(handler.readInternalDid(0x039C), Bytes(9, 0x00));
  handler.Connect();
  EXPECT_EQ(handler.readInternalDid(0x039C), kStatusOfferedNoError);
  EXPECT_TRUE(handler.readInternalDid(0x0369).empty());
  EXPECT_TRUE(capture.Contains("Did 0x369 is not supposed to be handled internally."));
}

TEST_F(GenericUdsTest, ConcatenatesOneRecordPerAnsweredDidInRequestOrder) {
  callback.answerDid(0x0369, valid(0x0369, {0xAA, 0xBB}));
  callback.answerDid(0x9C03, valid(0x9C03, {0x01}));
  callback.answerDid(0x0370, withStatus(0x0370, internaldiagtypes::FAILED));
  callback.answerDid(0x0371, withStatus(0x0371, internaldiagtypes::NOT_AVAILABLE));
  Bytes answer;
  // The six DIDs, low byte first, are 0x0369, 0x0370, 0x9C03, 0x0371, 0x039C and 0x0369 again. The
  // FAILED and NOT_AVAILABLE ones leave no record, and the repeated 0x0369 is asked for and
  // answered twice.
  ASSERT_EQ(read(0x22, {0x69, 0x03, 0x70, 0x03, 0x03, 0x9C, 0x71, 0x03, 0x9C, 0x03, 0x69, 0x03}, &answer).kind,
            CallEnd::Value);

  Bytes expected{0x69, 0x03, 0xAA, 0xBB, 0x03, 0x9C, 0x01, 0x9C, 0x03};
  expected.insert(expected.end(), kStatusOfferedNoError.begin(), kStatusOfferedNoError.end());
  expected.insert(expected.end(), {0x69, 0x03, 0xAA, 0xBB});
  EXPECT_EQ(answer, expected);
  // Low byte first: 03 9C names 0x9C03; the status DID never reaches the modules.
  EXPECT_EQ(callback.dids(), (std::vector<std::uint64_t>{0x0369, 0x0370, 0x9C03, 0x0371, 0x0369}));
  // NOT_AVAILABLE is logged under the name UNKNOWN.
  EXPECT_TRUE(capture.Contains("FAILED for 0x370"));
  EXPECT_TRUE(capture.Contains("UNKNOWN for 0x371"));
}

// When not one DID leaves a record, the whole read is refused with NRC 0x31.
TEST_F(GenericUdsTest, NoRecordAtAllGivesRequestOutOfRange) {
  callback.answerDid(0x0369, withStatus(0x0369, internaldiagtypes::NOT_AVAILABLE));
  const CallEnd end = read(0x22, {0x69, 0x03});
  EXPECT_EQ(end.data, Bytes{0x31});
  EXPECT_TRUE(capture.Contains("UNKNOWN for 0x369"));
  EXPECT_TRUE(capture.Contains("No reponse set"));
}

// Unlike FAILED or NOT_AVAILABLE, NOT_READY stops the read at once. It answers 0x10, sets
// KORU_DM_GENERAL_ERROR, and 0x0370 is never asked for.
TEST_F(GenericUdsTest, AnUnexpectedStatusEndsTheReadWithAGeneralError) {
  callback.answerDid(0x0369, withStatus(0x0369, internaldiagtypes::NOT_READY));
  callback.answerDid(0x0370, valid(0x0370, {0x01}));
  const CallEnd end = read(0x22, {0x69, 0x03, 0x70, 0x03});
  EXPECT_EQ(end.data, Bytes{0x10});
  EXPECT_TRUE(capture.Contains("General Error"));
  EXPECT_EQ(errors.firstActiveError(), state_manager::KORU_DM_GENERAL_ERROR);
  EXPECT_EQ(callback.dids(), std::vector<std::uint64_t>{0x0369});
}

// The fake has no answer for 0x0369, so that DID waits out its deadline of about one second. Only
// the status DID record remains in the answer.
TEST_F(GenericUdsTest, ASilentModuleCostsOneSecondAndLeavesNoRecord) {
  const auto begin = std::chrono::steady_clock::now();
  Bytes answer;
  ASSERT_EQ(read(0x22, {0x69, 0x03, 0x9C, 0x03}, &answer).kind, CallEnd::Value);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(capture.Contains("TIME_OUT for 0x369"));
  Bytes expected{0x9C, 0x03};
  expected.insert(expected.end(), kStatusOfferedNoError.begin(), kStatusOfferedNoError.end());
  EXPECT_EQ(answer, expected);
}

TEST_F(GenericUdsTest, CancelSucceedsAtOnce) {
  // Cancelling ends with a value at once, and the handler checks nothing in the given argument
  // map.
  auto future = manager.CancelUds({{"tester", "1"}});
  EXPECT_EQ(endOf(future).kind, CallEnd::Value);
}

}  // namespace
}  // namespace autosar_test
