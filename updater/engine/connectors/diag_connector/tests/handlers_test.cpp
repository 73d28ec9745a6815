// The message handlers of the routine gate connector's two streams.
#include <gtest/gtest.h>

#include "updater/common/log/capture_log.h"
#include "updater/engine/connectors/diag_connector/measurement_handler.h"
#include "updater/engine/connectors/diag_connector/routines_handler.h"
#include "updater/engine/diagnostics/measurement.h"

namespace {

namespace dm = diagnostic_messages::V0;
namespace routines = connectors::diag_connector::routines_handler;
namespace measurements = connectors::diag_connector::measurement_handler;

// Each case gives the message and the callback's answer, together with the expected result code.
// Per the handler, 1 is SUCCESS, 2 is FAILED and 5 is NOT_SUPPORTED.
TEST(RoutinesHandler, EveryMessageGetsOneStartAnswerForTheUpdateRoutine) {
  struct Case {
    const char* name;
    dm::RoutinesPlatformToIotMsg message;
    bool queued;
    int result;
  };
  dm::RoutinesPlatformToIotMsg start;
  start.mutable_start_routine_req()->set_rid(0x0334);
  start.mutable_start_routine_req()->set_payload("\x05");
  dm::RoutinesPlatformToIotMsg other;
  other.mutable_start_routine_req()->set_rid(0x0333);
  dm::RoutinesPlatformToIotMsg stop;
  stop.mutable_stop_routine_req()->set_rid(0x0334);
  dm::RoutinesPlatformToIotMsg results;
  results.mutable_get_result_req()->set_rid(0x0334);
  dm::RoutinesPlatformToIotMsg late;
  late.mutable_registration_resp()->set_result(dm::RegisterRoutinesResp::SUCCESS);
  const Case cases[] = {
      {"start, queued", start, true, 1},   {"start, channel full", start, false, 2},
      {"other routine", other, true, 5},   {"stop", stop, true, 5},
      {"results", results, true, 5},       {"late registration answer", late, true, 5},
      {"empty", dm::RoutinesPlatformToIotMsg(), true, 5},
  };
  for (const auto& c : cases) {
    int calls = 0;
    // A fresh handler for each case counts its callback calls and returns the case's queued flag.
    const auto handler = routines::new_message_handler([&] {
      ++calls;
      return c.queued;
    });
    const auto replies = handler(c.message);
    ASSERT_EQ(replies.size(), 1u) << c.name;
    // The answer names the update routine whatever was asked.
    EXPECT_EQ(replies[0].start_routine_resp().rid(), 0x0334u) << c.name;
    EXPECT_EQ(static_cast<int>(replies[0].start_routine_resp().result()), c.result) << c.name;
    // The callback runs exactly once for a start request of 0x0334, and never for any other
    // message.
    EXPECT_EQ(calls, c.message.has_start_routine_req() && c.message.start_routine_req().rid() == 0x0334 ? 1 : 0)
        << c.name;
  }
  // On the wire: field 2 with rid 0x0334 and result 1.
  const auto reply = routines::new_message_handler([] { return true; })(start).front();
  EXPECT_EQ(reply.SerializeAsString(), std::string("\x12\x05\x08\xB4\x06\x10\x01", 7));
}

TEST(MeasurementHandler, AnswersTheUpdateStatusOnlyForItsOwnId) {
  updater::diagnostics::resetForTesting();
  // The module set here shows up inside the serialized record, read below as "(alpha,1.0)".
  updater::diagnostics::update_desired_modules({{"alpha", "1.0"}});
  updater::log::CaptureLog log;
  int copies = 0;
  const auto handler = measurements::new_message_handler([&](measurements::MeasurementRequest) {
    ++copies;
    return updater::diagnostics::snapshot();
  });

  dm::MeasurementPlatformToIotMsg request;
  request.mutable_measurement_req()->set_did(0x0369);
  request.mutable_measurement_req()->set_unique_request_id(42);
  const auto replies = handler(request);
  ASSERT_EQ(replies.size(), 1u);
  const auto& answer = replies[0].measurement_resp();
  EXPECT_EQ(answer.did(), 0x0369u);
  EXPECT_EQ(answer.unique_request_id(), 42u);
  ASSERT_EQ(answer.payload().size(), 261u);
  EXPECT_EQ(answer.payload().substr(120, 11), "(alpha,1.0)");
  // The did is logged in decimal: 0x0369 is 873.
  EXPECT_TRUE(log.contains("Received Measurement request for did 873"));

  dm::MeasurementPlatformToIotMsg unregistered;
  unregistered.mutable_measurement_req()->set_did(0x0368);
  EXPECT_TRUE(handler(unregistered).empty());
  // 0x0368 is 872. It is refused because only 0x0369 was registered.
  EXPECT_TRUE(log.contains("Received Measurement request for unregistered did: 872"));

  dm::MeasurementPlatformToIotMsg late;
  late.mutable_registration_resp()->set_result(dm::RegisterMeasurementsResp::SUCCESS);
  EXPECT_TRUE(handler(late).empty());
  EXPECT_TRUE(handler(dm::MeasurementPlatformToIotMsg()).empty());
  // Both the late registration answer and the empty message lack a measurement request, so the
  // unknown-request line appears twice.
  EXPECT_EQ(log.count("Received unknown Request on Measurement Stream from routinegate"), 2u);
  // Four copies for four messages, because the handler fetches the record before it checks
  // anything, even for messages that get no reply.
  EXPECT_EQ(copies, 4);
  updater::diagnostics::resetForTesting();
}

}  // namespace
