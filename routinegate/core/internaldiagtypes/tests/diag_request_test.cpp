/*
 * Checks DiagRequest and the response classes. The tests cover how a given deadline is cut to at
 * most one second ahead, and that a wait ends with the answer or with a TIME_OUT answer carrying
 * the request's own id. They also check that answering and waiting each work once, that request
 * numbers count per kind, which constructors refuse VALID without data, and how the routine status
 * byte is packed. Timings are measured on the steady clock with wide bounds.
 */
#include "routinegate/core/internaldiagtypes/diag_request.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace internaldiagtypes;
using namespace std::chrono_literals;

// Nanoseconds per millisecond, the unit in which deadlines are given.
constexpr std::int64_t kMs = 1'000'000;
// Slack for the time between taking "now" here and in the constructor.
constexpr std::int64_t kSlack = 200 * kMs;

TEST(DiagRequestDeadline, DefaultAndFarDeadlinesBecomeOneSecond) {
  struct Case {
    const char* name;
    std::int64_t offset;  // from now; 0 means "pass 0"
    std::int64_t expectedOffset;
  };
  const Case cases[] = {
      {"zero", 0, 1000 * kMs},
      {"five seconds", 5000 * kMs, 1000 * kMs},
      {"half a second", 500 * kMs, 500 * kMs},
  };
  for (const auto& c : cases) {
    const std::int64_t now = systemNowNs();
    // An offset of 0 passes 0 itself, which becomes now plus one second; five seconds ahead is cut
    // to one second; half a second is kept.
    MeasurementRequest r(0x0369, c.offset == 0 ? 0 : now + c.offset);
    EXPECT_GE(r.getDeadline(), now + c.expectedOffset) << c.name;
    EXPECT_LT(r.getDeadline(), now + c.expectedOffset + kSlack) << c.name;
  }
  // A past deadline is kept as given, because only zero and deadlines more than a second ahead are
  // replaced.
  const std::int64_t past = systemNowNs() - 1000 * kMs;
  EXPECT_EQ(MeasurementRequest(1, past).getDeadline(), past);
}

TEST(DiagRequestWait, PastDeadlineTimesOutAtOnceWithTheRequestsIdAndClass) {
  // One millisecond past: remainingUntil clamps to zero, so the wait returns at once with a
  // TIME_OUT answer built from the request's id.
  RoutineRequest r(0x0334, Start, {0x01}, systemNowNs() - kMs);
  const auto start = std::chrono::steady_clock::now();
  std::shared_ptr<RoutineResponse> answer = r.waitForResponse();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->id, 0x0334u);
  EXPECT_EQ(answer->status, TIME_OUT);
  EXPECT_TRUE(answer->payload.empty());
}

TEST(DiagRequestWait, AnswerGivenBeforeTheDeadlinePassedIsStillReturned) {
  DtcRequest r(0x123456, Clear, systemNowNs() - kMs);
  // The answer is set before the wait, so the ready future is returned even though the deadline
  // has passed.
  r.setResponse(std::make_shared<DtcResponse>(0x123456, VALID));
  EXPECT_EQ(r.waitForResponse()->status, VALID);
}

TEST(DiagRequestWait, WaitsForAnAnswerFromAnotherThreadAndTimesOutNearTheDeadline) {
  auto answered = std::make_shared<MeasurementRequest>(0x0369);
  // The answerer holds only a weak pointer, as the other side does, and answers only while the
  // request still exists.
  std::thread answerer([weak = std::weak_ptr(answered)] {
    std::this_thread::sleep_for(50ms);
    if (auto r = weak.lock()) r->setResponse(std::make_shared<MeasurementResponse>(r->id, Bytes{1, 2}));
  });
  const auto got = answered->waitForResponse();
  answerer.join();
  EXPECT_EQ(got->status, VALID);
  EXPECT_EQ(got->payload, (Bytes{1, 2}));

  // 300 ms ahead; the upper bound leaves room for scheduling yet stays below the one-second cap.
  CodingRequest silent(0x600, systemNowNs() + 300 * kMs);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.waitForResponse()->status, TIME_OUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 250ms);
  EXPECT_LT(waited, 900ms);
}

TEST(DiagRequestOnce, SecondAnswerAndSecondWaitThrow) {
  AdaptationRequest r(0x0100);
  r.setResponse(std::make_shared<AdaptationResponse>(0x0100, Bytes{7}));
  // The promise keeps the first answer, and set_value on a satisfied promise throws
  // std::future_error.
  EXPECT_THROW(r.setResponse(std::make_shared<AdaptationResponse>(0x0100, FAILED)), std::future_error);
  const auto first = r.waitForResponse();
  EXPECT_EQ(first->payload, (Bytes{7}));
  // get_future on the same promise a second time throws std::future_error.
  EXPECT_THROW(r.waitForResponse(), std::future_error);
}

TEST(DiagRequestNumbers, EachKindCountsOnItsOwn) {
  RoutineRequest a(0x0334, Stop);
  MeasurementRequest m1(0x0369);
  RoutineRequest b(0x0334, RequestResults);
  MeasurementRequest m2(0x0369);
  // The counter is static per template instantiation, so measurement requests made in between do
  // not advance the routine count.
  EXPECT_EQ(b.requestNumber, a.requestNumber + 1);
  EXPECT_EQ(m2.requestNumber, m1.requestNumber + 1);
  EXPECT_GE(a.requestNumber, 1u);
  EXPECT_EQ(a.type, Stop);
  EXPECT_TRUE(a.payload.empty());
}

TEST(DiagResponse, ValidWithoutPayloadIsRefusedWhereDataIsExpected) {
  const auto refused = [](auto make) {
    try {
      make();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what()) == "A valid Response without payload is not possible - check the code";
    }
    return false;
  };
  EXPECT_TRUE(refused([] { MeasurementResponse(1, VALID); }));
  EXPECT_TRUE(refused([] { AdaptationResponse(1, VALID); }));
  // CodingResponse has only a status constructor, so it can never be VALID.
  EXPECT_TRUE(refused([] { CodingResponse(1, VALID); }));
  EXPECT_NO_THROW(DtcResponse(1, VALID));
  EXPECT_NO_THROW(RoutineResponse(1, VALID));
  EXPECT_EQ(RoutineResponse(1, ACTIVE, Bytes{0x01}).payload, (Bytes{0x01}));
}

TEST(PackRoutineStatus, StateLowNibbleResultHighNibble) {
  struct Case {
    unsigned state, result;
    std::uint8_t byte;
  };
  // The last case shows the masking: 0x1F and 0x2F keep only their low nibbles, 0xF each.
  const Case cases[] = {{1, 0, 0x01}, {2, 1, 0x12}, {3, 0, 0x03}, {4, 2, 0x24}, {0x1F, 0x2F, 0xFF}};
  for (const auto& c : cases) EXPECT_EQ(packRoutineStatus(c.state, c.result), c.byte);
}

}  // namespace
