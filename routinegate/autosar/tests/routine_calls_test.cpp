// The routine services as the diagnostic manager reaches them through the
// ara::com runtime, with the diagnostics service played by a fake.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <stdexcept>

#include <ara/com/internal/runtime.h>
#include <ara/com/testing/diagnostic_manager.h>

#include "routinegate/autosar/tests/dm_handler_fixture.h"
#include "routinegate/core/state_manager/error_state_handler.h"
#include "routinegate/autosar/tests/test_support.h"

namespace autosar_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using dm_handler::RoutineMethod;

// Builds on the connected DM handler fixture. Every helper call here targets routine 0x0334.
class RoutineCallsTest : public ConnectedDmHandler {
 protected:
  // Calls a method of routine 0x0334 and waits for its end; RequestResults
  // leaves its status byte in statusByte.
  CallEnd call(RoutineMethod method, std::uint8_t argument, std::uint8_t* statusByte) {
    if (method == RoutineMethod::RequestResults) {
      return endOf(manager.RequestResults(0x0334), statusByte);
    }
    // Only Start carries the argument. Stop ignores it.
    auto future = method == RoutineMethod::Start ? manager.Start(0x0334, argument) : manager.Stop(0x0334);
    return endOf(future);
  }

};

// One row of the outcome table: the status the fake module answers with and what the diagnostic
// manager must then see.
struct OutcomeCase {
  RoutineMethod method;
  // The raw status value that the fake callback returns for the routine.
  int status;
  CallEnd::Kind end;
  Bytes bytes;  // NRC bytes of a negative answer, or the status byte of a positive RequestResults
  // A log text that must appear exactly once, or nullptr to skip that check.
  const char* line;
  // Whether KORU_DM_GENERAL_ERROR must be the first active error after the call.
  bool generalError;
};

TEST_F(RoutineCallsTest, ModuleStatusesBecomeTheAnswersOfEachMethod) {
  using M = RoutineMethod;
  const char* timedOut = "Internal Routine request did 0x334 timed out, no client response - ignoring";
  // A negative answer carries its NRC in the byte of its method, with 0xFF elsewhere: the second
  // byte for Start, the third for Stop, the first for RequestResults. For example, Start with
  // status 6 gives {0xFF, 0x24, 0xFF}, and the same NRC for Stop gives {0xFF, 0xFF, 0x24}.
  const std::array<OutcomeCase, 25> cases{{
      {M::Start, 0, CallEnd::Value, {}, "SUCCESS for 0x334", false},
      {M::Start, 1, CallEnd::NegativeAnswer, {0xFF, 0x22, 0xFF}, "UNKNOWN for 0x334", false},
      {M::Start, 2, CallEnd::NegativeAnswer, {0xFF, 0x22, 0xFF}, "UNKNOWN for 0x334", false},
      {M::Start, 8, CallEnd::NegativeAnswer, {0xFF, 0x22, 0xFF}, "UNKNOWN for 0x334", false},
      {M::Start, 5, CallEnd::BrokenPromise, {}, timedOut, false},
      {M::Start, 6, CallEnd::NegativeAnswer, {0xFF, 0x24, 0xFF}, "ALREADY_STARTED for 0x334", false},
      {M::Start, 7, CallEnd::NegativeAnswer, {0xFF, 0x31, 0xFF}, "INVALID_DATA for 0x334", false},
      {M::Start, 13, CallEnd::NegativeAnswer, {0xFF, 0x10, 0xFF}, "General Error", true},
      {M::Stop, 0, CallEnd::Value, {}, "SUCCESS for 0x334", false},
      {M::Stop, 1, CallEnd::NegativeAnswer, {0xFF, 0xFF, 0x22}, "NOT_SUPPORTED for 0x334", false},
      {M::Stop, 2, CallEnd::NegativeAnswer, {0xFF, 0xFF, 0x22}, "NOT_SUPPORTED for 0x334", false},
      {M::Stop, 8, CallEnd::NegativeAnswer, {0xFF, 0xFF, 0x22}, "NOT_SUPPORTED for 0x334", false},
      {M::Stop, 5, CallEnd::BrokenPromise, {}, timedOut, false},
      {M::Stop, 10, CallEnd::NegativeAnswer, {0xFF, 0xFF, 0x24}, "NOT_EXECUTED for 0x334", false},
      {M::Stop, 6, CallEnd::NegativeAnswer, {0xFF, 0xFF, 0x10}, "General Error", true},
      {M::RequestResults, 9, CallEnd::Value, {0x01}, "ACTIVE for 0x334", false},
      {M::RequestResults, 11, CallEnd::Value, {0x12}, nullptr, false},
      {M::RequestResults, 12, CallEnd::Value, {0x03}, "EXECUTION_STUCK for 0x334", false},
      {M::RequestResults, 13, CallEnd::Value, {0x24}, nullptr, false},
      {M::RequestResults, 2, CallEnd::NegativeAnswer, {0x22, 0xFF, 0xFF}, nullptr, false},
      {M::RequestResults, 8, CallEnd::NegativeAnswer, {0x22, 0xFF, 0xFF}, nullptr, false},
      {M::RequestResults, 10, CallEnd::NegativeAnswer, {0x24, 0xFF, 0xFF}, nullptr, false},
      {M::RequestResults, 5, CallEnd::BrokenPromise, {}, timedOut, false},
      {M::RequestResults, 1, CallEnd::NegativeAnswer, {0x10, 0xFF, 0xFF}, "General Error", true},
      {M::RequestResults, 0, CallEnd::NegativeAnswer, {0x10, 0xFF, 0xFF}, "General Error", true},
  }};
  // errors is never reset between rows. Each row after a general-error row therefore shows that a
  // non-general outcome clears that error again, for example Start with 13 followed by Stop with
  // 0.
  for (const auto& c : cases) {
    const std::string what = "method " + std::to_string(static_cast<int>(c.method)) + " status " +
                             std::to_string(c.status);
    // Clearing the capture lets each row count only its own log lines.
    capture.Clear();
    callback.answerRoutinesWith(c.status);
    // 0xEE matches none of the expected status bytes, so a RequestResults value that never wrote
    // the byte fails the comparison.
    std::uint8_t statusByte = 0xEE;
    // The argument 0x05 must come back as Start's single payload byte.
    const CallEnd end = call(c.method, 0x05, &statusByte);

    EXPECT_EQ(end.kind, c.end) << what << ": " << end.text;
    if (c.end == CallEnd::NegativeAnswer) {
      EXPECT_EQ(end.data, c.bytes) << what;
      // Every negative answer, whatever the method, carries the same error text and code 2.
      EXPECT_EQ(end.text, "RoutineService_ContainerUpdateRoutine::UDSServiceFailed::2") << what;
      EXPECT_EQ(end.code, 2) << what;
    }
    if (c.method == M::RequestResults && c.end == CallEnd::Value) {
      EXPECT_EQ(statusByte, c.bytes.at(0)) << what;
    }
    if (c.line != nullptr) {
      EXPECT_EQ(countLines(capture, c.line), 1) << what;
    }
    EXPECT_EQ(errors.firstActiveError(),
              c.generalError ? state_manager::KORU_DM_GENERAL_ERROR : state_manager::NO_ERROR_CODE)
        << what;

    // back() assumes at least one call was recorded. Even timed-out and refused rows must have
    // reached the module.
    const RoutineCall sent = callback.routineCalls().back();
    EXPECT_EQ(sent.id, 0x0334u) << what;
    EXPECT_EQ(sent.type, static_cast<int>(c.method)) << what;
    EXPECT_EQ(sent.payload, c.method == M::Start ? Bytes{0x05} : Bytes{}) << what;
  }
}

constexpr std::array<std::uint16_t, 5> kRoutineIds{0x0332, 0x0333, 0x0334, 0x0336, 0x0338};

// Each Start passes the low byte of its id, for example 0x36 for 0x0336. The payload then shows
// which service forwarded the call.
TEST_F(RoutineCallsTest, EachServiceAsksForItsOwnRoutineAndPassesTheStartByteOn) {
  for (std::uint16_t id : kRoutineIds) {
    auto future = manager.Start(id, static_cast<std::uint8_t>(id & 0xFF));
    EXPECT_EQ(endOf(future).kind, CallEnd::Value);
    const RoutineCall sent = callback.routineCalls().back();
    EXPECT_EQ(sent.id, id);
    EXPECT_EQ(sent.payload, Bytes{static_cast<std::uint8_t>(id & 0xFF)});
  }
  // One start log line per id, so five in all.
  EXPECT_EQ(countLines(capture, "Received start request for routine."), 5);
}

TEST_F(RoutineCallsTest, ASilentModuleLeavesTheCallUnansweredAfterAboutOneSecond) {
  // The error is set beforehand so that the last check can show a timed-out call clears it.
  errors.setError(state_manager::KORU_DM_GENERAL_ERROR);
  // With nullopt the fake never answers, so the handler's own wait decides when the call ends.
  callback.answerRoutinesWith(std::nullopt);
  const auto begin = std::chrono::steady_clock::now();
  auto future = manager.Start(0x0334, 1);
  const CallEnd end = endOf(future);
  const auto took = std::chrono::steady_clock::now() - begin;

  EXPECT_EQ(end.kind, CallEnd::BrokenPromise) << end.text;
  // The window of 900 ms to 2500 ms brackets a timeout of about one second, with room for
  // scheduling.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 2500ms);
  EXPECT_TRUE(capture.Contains("Internal Routine request did 0x334 timed out, no client response - ignoring"));
  EXPECT_EQ(errors.firstActiveError(), state_manager::NO_ERROR_CODE);
}

TEST_F(RoutineCallsTest, WithoutCallbackEveryMethodIsRefusedWithCode0x10InItsOwnByte) {
  // Without a callback, every method is refused before anything reaches the fake, which is why no
  // routine calls are recorded.
  handler.setCallback(nullptr);
  auto start = manager.Start(0x0334, 1);
  auto stop = manager.Stop(0x0334);
  auto results = manager.RequestResults(0x0334);
  EXPECT_EQ(endOf(start).data, (Bytes{0xFF, 0x10, 0xFF}));
  EXPECT_EQ(endOf(stop).data, (Bytes{0xFF, 0xFF, 0x10}));
  EXPECT_EQ(endOf(results).data, (Bytes{0x10, 0xFF, 0xFF}));
  EXPECT_EQ(countLines(capture, "callbacks is not set"), 3);
  EXPECT_TRUE(callback.routineCalls().empty());
}

TEST_F(RoutineCallsTest, MetaInfoIsLoggedAsIgnoredAndOtherwiseUnused) {
  // The meta info only produces a log line. The payload is still just the start byte.
  auto withMeta = manager.Start(0x0334, 0x07, {{"tester", "0x0E80"}});
  EXPECT_EQ(endOf(withMeta).kind, CallEnd::Value);
  EXPECT_EQ(callback.routineCalls().back().payload, Bytes{0x07});
  EXPECT_EQ(countLines(capture, "MetaInfo will be ignored"), 1);

  capture.Clear();
  auto withoutMeta = manager.Stop(0x0334);
  EXPECT_EQ(endOf(withoutMeta).kind, CallEnd::Value);
  EXPECT_EQ(countLines(capture, "MetaInfo will be ignored"), 0);
}

TEST_F(RoutineCallsTest, CancelFailsAndReachesNoModule) {
  for (std::uint16_t id : kRoutineIds) {
    // Cancel ends as OtherError rather than as a negative answer, for each of the five services.
    auto future = manager.Cancel(id);
    EXPECT_EQ(endOf(future).kind, CallEnd::OtherError);
  }
  EXPECT_TRUE(callback.routineCalls().empty());
}

TEST_F(RoutineCallsTest, WithdrawingWhileACallWaitsKeepsItsAnswer) {
  callback.answerRoutinesWith(std::nullopt);
  auto future = manager.Start(0x0334, 1);
  // Waits until the fake holds the request. Otherwise Disconnect could run before the call has
  // been handed over.
  ASSERT_TRUE(eventually([&] { return !callback.lastRoutineRequest().expired(); }));

  const auto begin = std::chrono::steady_clock::now();
  handler.Disconnect();
  // Withdrawing does not wait for the pending call.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 200ms);

  // The request still locks after Disconnect, so the pending call's waiter has kept it alive.
  auto request = callback.lastRoutineRequest().lock();
  ASSERT_NE(request, nullptr);
  request->setResponse(std::make_shared<internaldiagtypes::RoutineResponse>(0x0334, internaldiagtypes::VALID));
  EXPECT_EQ(endOf(future).kind, CallEnd::Value);

  auto later = manager.Start(0x0334, 1);
  // After withdrawal, new calls end as OtherError.
  EXPECT_EQ(endOf(later).kind, CallEnd::OtherError);
}

TEST(RoutineSkeleton, RefusesEmptyHandlersAndCancel) {
  using Skeleton = dm_handler::ContainerUpdateRoutineSkeleton;
  const Skeleton::StartHandler start = [](std::uint8_t, ara::com::Promise<void>&) {};
  const Skeleton::StopHandler stop = [](ara::com::Promise<void>&) {};
  const Skeleton::RequestResultsHandler results = [](ara::com::Promise<Skeleton::RequestResultsOutput>&) {};
  // Returns the invalid_argument text thrown by make, or "no exception".
  auto message = [](auto make) -> std::string {
    try {
      make();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "no exception";
  };
  // With all three handlers empty, the start handler is reported first. The checks run in the
  // order start, stop, requestResults.
  EXPECT_EQ(message([&] { Skeleton("1334", {}, {}, {}); }), "startHandler is nullptr");
  EXPECT_EQ(message([&] { Skeleton("1334", start, {}, results); }), "stopHandler is nullptr");
  EXPECT_EQ(message([&] { Skeleton("1334", start, stop, {}); }), "requestResultsHandler is nullptr");

  Skeleton skeleton("1334", start, stop, results);
  // Cancel is refused even on a fully built skeleton.
  EXPECT_EQ(message([&] { skeleton.Cancel({}); }), "cancelHandler is not to be used for routines");
}

TEST(DmHandler, SupportsExactlyTheFiveRoutineIds) {
  state_manager::ErrorStateHandler errors;
  dm_handler::DmHandler handler(errors);
  for (std::uint64_t id : {0x0332, 0x0333, 0x0334, 0x0336, 0x0338}) {
    EXPECT_TRUE(handler.isRoutineSupported(id)) << std::hex << id;
  }
  // 0x10334 has the low bits of 0x0334, so the check compares the whole value, not just its low 16
  // bits.
  for (std::uint64_t id : {0x0335, 0x0337, 0x0369, 0x0, 0x10334}) {
    EXPECT_FALSE(handler.isRoutineSupported(id)) << std::hex << id;
  }
}

// Asks the shared runtime whether the service instance is currently offered.
bool offered(std::string_view service, std::string_view instance) {
  return ara::com::internal::Runtime::Get().IsOffered({std::string(service), std::string(instance)});
}

TEST(DmHandler, OffersTheGenericUdsServiceFirstThenTheRoutinesInTableOrder) {
  state_manager::ErrorStateHandler errors;
  dm_handler::DmHandler handler(errors);
  // The five routine services are named from kRoutineTable in table order. Their instances are the
  // ids written in hex without the leading zero.
  const std::array<std::pair<std::string_view, std::string_view>, 6> services{{
      {"ac::dm::genericuds::GenericUDSService", "2"},
      {dm_handler::kRoutineTable[0].serviceName, "332"},
      {dm_handler::kRoutineTable[1].serviceName, "333"},
      {dm_handler::kRoutineTable[2].serviceName, "334"},
      {dm_handler::kRoutineTable[3].serviceName, "336"},
      {dm_handler::kRoutineTable[4].serviceName, "338"},
  }};
  for (const auto& [service, instance] : services) {
    EXPECT_FALSE(offered(service, instance)) << service;
  }

  {
    // Another provider holds 0x0334's instance: offering stops there, and
    // what was offered before it shows the order.
    dm_handler::ContainerUpdateRoutineSkeleton squatter(
        "334", [](std::uint8_t, ara::com::Promise<void>&) {}, [](ara::com::Promise<void>&) {},
        [](auto&) {});
    // The squatter takes instance "334" first, so the handler's offer of 0x0334 collides with it.
    squatter.OfferService();
    // Services offered before the collision stay offered. Those after it are never offered, and
    // services[3] is not checked because the squatter holds it.
    EXPECT_THROW(handler.Connect(), std::logic_error);
    EXPECT_TRUE(offered(services[0].first, "2"));
    EXPECT_TRUE(offered(services[1].first, "332"));
    EXPECT_TRUE(offered(services[2].first, "333"));
    EXPECT_FALSE(offered(services[4].first, "336"));
    EXPECT_FALSE(offered(services[5].first, "338"));
    // Releasing the instance lets the next Connect offer all six.
    squatter.StopOfferService();
  }

  // A Connect after a failed Connect succeeds and offers every service.
  handler.Connect();
  EXPECT_EQ(handler.offered(), 1);
  for (const auto& [service, instance] : services) {
    EXPECT_TRUE(offered(service, instance)) << service;
  }
  handler.Disconnect();
  EXPECT_EQ(handler.offered(), 0);
  for (const auto& [service, instance] : services) {
    EXPECT_FALSE(offered(service, instance)) << service;
  }
  // A second withdrawal in a row is harmless.
  handler.Disconnect();
}

}  // namespace
}  // namespace autosar_test
