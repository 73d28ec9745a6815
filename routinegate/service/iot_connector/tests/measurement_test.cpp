/*
 * Tests the data id path through a running service: modules register ids on the measurement
 * stream, the fake platform reads them, and the tests check the registration answers, how answers
 * are matched to requests, the status iteration that gathers several modules' answers until the
 * deadline, and the cleanup of the outstanding table. The last test drives the status iteration
 * collector on its own.
 */
#include <future>

#include "routinegate/service/iot_connector/tests/service_fixture.h"
#include "routinegate/service/iotclients/measurement_client.h"
#include "routinegate/service/iotclients/status_iteration_collector.h"
#include "testing/eventually.h"

namespace iot_connector::testing {
namespace {

using namespace std::chrono_literals;
using MR = dm::RegisterMeasurementsResp;

class MeasurementTest : public ServiceTest {
 protected:
  // Writes a measurement answer on the module's stream; tests use it both for real answers and for
  // ones the service must ignore.
  static void answer(MeasurementModule& module, std::uint64_t did, std::uint64_t number, const std::string& payload) {
    dm::MeasurementIotToPlatformMsg reply;
    reply.mutable_measurement_resp()->set_did(did);
    reply.mutable_measurement_resp()->set_unique_request_id(number);
    reply.mutable_measurement_resp()->set_payload(payload);
    module.write(reply);
  }
};

TEST_F(MeasurementTest, RegistrationChecksEachDataIdAndRefusesASecondOwner) {
  auto module = measurementModule();
  const auto answers = registerDids(*module, {0x0369, 0, 0x10000});
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].result(), MR::SUCCESS);
  // 0 and 0x10000 are refused as INVALID_DATA, and each id is answered in order with its own did.
  EXPECT_EQ(answers[1].result(), MR::INVALID_DATA);
  EXPECT_EQ(answers[2].result(), MR::INVALID_DATA);
  EXPECT_EQ(answers[2].did(), 0x10000u);

  auto other = measurementModule();
  EXPECT_EQ(registerDids(*other, {0x0369})[0].result(), MR::ALREADY_USED);
  EXPECT_EQ(registerDids(*other, {0x0379})[0].result(), MR::SUCCESS);
  // 0x0379, the id the status iteration test reads, is taken by a second module too, while 0x0369
  // stays with its first owner.
  EXPECT_EQ(registerDids(*module, {0x0379})[0].result(), MR::SUCCESS);
}

// A registration without any dids ends the whole call with INVALID_ARGUMENT instead of being
// answered.
TEST_F(MeasurementTest, EmptyRegistrationEndsTheCall) {
  auto module = measurementModule();
  dm::MeasurementIotToPlatformMsg msg;
  msg.mutable_registration_req();
  module->write(msg);
  const grpc::Status status = module->finish();
  EXPECT_EQ(status.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(status.error_message(), "RoutineGate aborted, because a required argument was not set - fill dids!");
}

TEST_F(MeasurementTest, ReadRoundTripAndAnswersOnlyFromTheModuleAsked) {
  auto owner = measurementModule();
  auto stranger = measurementModule();
  ASSERT_EQ(registerDids(*owner, {0x0369})[0].result(), MR::SUCCESS);
  ASSERT_EQ(registerDids(*stranger, {0x0370})[0].result(), MR::SUCCESS);

  auto read = std::async(std::launch::async, [this] { return platform_.readDid(0x0369); });
  const auto request = owner->next();
  ASSERT_TRUE(request && request->has_measurement_req());
  EXPECT_EQ(request->measurement_req().did(), 0x0369u);
  const std::uint64_t number = request->measurement_req().unique_request_id();

  // Only the module asked, answering the request's own did and number, completes the read; the two
  // answers before it are dropped.
  answer(*stranger, 0x0369, number, "forged");  // not asked
  answer(*owner, 0x0370, number, "wrong did");  // not the request's data id
  answer(*owner, 0x0369, number, "value");
  const auto response = read.get();
  EXPECT_EQ(response->status, internaldiagtypes::VALID);
  EXPECT_EQ(response->payload, (internaldiagtypes::Bytes{'v', 'a', 'l', 'u', 'e'}));

  // An id nobody registered takes the no-client path and is answered NOT_AVAILABLE without the
  // wait.
  auto [nobody, quick] = timed([this] { return platform_.readDid(0x0400); });
  EXPECT_EQ(nobody->status, internaldiagtypes::NOT_AVAILABLE);
  EXPECT_LT(quick, 500ms);  // well below the one-second wait
}

// The combined payload is a three-byte header whose first byte counts the answers, then each
// 140-byte answer in arrival order: here 3 + 2 × 140 = 283 bytes, with the outsider's answer and
// the 139-byte one left out.
TEST_F(MeasurementTest, StatusIterationCombinesTheAnswersOfItsModules) {
  const std::string a(140, 'A');
  const std::string b(140, 'B');
  auto first = measurementModule();
  auto second = measurementModule();
  auto outsider = measurementModule();
  ASSERT_EQ(registerDids(*first, {0x0379})[0].result(), MR::SUCCESS);
  ASSERT_EQ(registerDids(*second, {0x0379})[0].result(), MR::SUCCESS);
  ASSERT_EQ(registerDids(*outsider, {0x0369})[0].result(), MR::SUCCESS);

  auto iteration = std::async(std::launch::async, [this] { return timed([this] { return platform_.readDid(0x0379); }); });
  const auto askFirst = first->next();
  const auto askSecond = second->next();
  ASSERT_TRUE(askFirst && askSecond);
  answer(*outsider, 0x0379, 0, std::string(140, 'X'));  // not part of the iteration
  answer(*first, 0x0379, askFirst->measurement_req().unique_request_id(), a);
  // Answers are combined in arrival order: the first one must be in before
  // the second is sent.
  ASSERT_TRUE(edge_testing::eventually([this] {
    const auto combined = connector_->registry()->statusIteration.snapshot();
    return !combined.empty() && combined[0] == 1;
  }));
  answer(*second, 0x0379, askSecond->measurement_req().unique_request_id(), b);
  answer(*second, 0x0379, 0, std::string(139, 'C'));  // wrong size
  const auto [combined, waited] = iteration.get();
  // The dispatch sleeps until the deadline before answering, so the read cannot return early.
  EXPECT_GE(waited, 900ms);
  EXPECT_EQ(combined->status, internaldiagtypes::VALID);
  const std::string expected = std::string("\x02\x00\x00", 3) + a + b;
  EXPECT_EQ(std::string(combined->payload.begin(), combined->payload.end()), expected);
}

TEST_F(MeasurementTest, StatusIterationWithoutModulesGivesTheEmptyHeader) {
  const auto answer = platform_.readDid(0x0379);
  EXPECT_EQ(answer->payload, (internaldiagtypes::Bytes{0, 0, 0}));
}

TEST_F(MeasurementTest, UnansweredRequestsLeaveTheOutstandingTable) {
  auto silent = measurementModule();
  ASSERT_EQ(registerDids(*silent, {0x0369})[0].result(), MR::SUCCESS);
  for (int i = 0; i < 5; ++i) {
    // A deadline 20 ms ahead, so each unanswered request times out quickly; afterwards at most one
    // entry may remain in the table.
    auto request = std::make_shared<internaldiagtypes::MeasurementRequest>(
        0x0369, internaldiagtypes::systemNowNs() + 20'000'000);
    connector_->onMeasurementRequest(request);
    EXPECT_EQ(request->waitForResponse()->status, internaldiagtypes::TIME_OUT);
  }
  EXPECT_LE(connector_->registry()->outstandingMeasurements.size(), 1u);
}

TEST(StatusIterationCollector, CountsUpToTwentyAnswersOfExactSize) {
  iotclients::StatusIterationCollector collector;
  collector.append(std::string(141, 'x'));
  EXPECT_EQ(collector.snapshot(), (std::vector<std::uint8_t>{0, 0, 0}));
  // Only the first 20 exact-size answers count: the count byte is 20 and the last byte comes from
  // the answer with i = 19, and the 141-byte one was never counted.
  for (int i = 0; i < 21; ++i) collector.append(std::string(140, static_cast<char>(i)));
  const auto full = collector.snapshot();
  ASSERT_EQ(full.size(), 3u + 20 * 140);
  EXPECT_EQ(full[0], 20);
  EXPECT_EQ(full.back(), 19);
  collector.reset();
  EXPECT_EQ(collector.snapshot().size(), 3u);
}

}  // namespace
}  // namespace iot_connector::testing
