#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ara/com/testing/diagnostic_manager.h"
#include "platform/ara_com/tests/test_skeletons.h"
#include "testing/eventually.h"

namespace {

using namespace std::chrono_literals;
using ara::com::Future;
using ara::com::InstanceIdentifier;
using ara::com::MetaInfo;
using ara::com::MethodCallProcessingMode;
using ara::com::Promise;
using ara::com::testing::DiagnosticManager;
using ara::com::test::Routine;
using ara::com::test::TestRoutine;
using ara::com::test::TestUds;
using ara::com::test::Uds;

TEST(Skeleton, IsReachableOnlyWhileOffered) {
  DiagnosticManager dm;
  TestRoutine routine;
  EXPECT_THROW(dm.Start(0x0334, 1).get(), ara::com::ServiceNotAvailable);
  routine.OfferService();
  EXPECT_NO_THROW(dm.Start(0x0334, 1).get());
  routine.StopOfferService();
  EXPECT_THROW(dm.Start(0x0334, 1).get(), ara::com::ServiceNotAvailable);
  routine.OfferService();
  EXPECT_NO_THROW(dm.Start(0x0334, 1).get());
}

TEST(Skeleton, RefusesAnInstanceOfferedTwiceAnyInstanceAndPolling) {
  TestRoutine first;
  TestRoutine second;
  first.OfferService();
  EXPECT_THROW(second.OfferService(), std::logic_error);
  EXPECT_THROW(TestRoutine(MethodCallProcessingMode::kEvent, InstanceIdentifier::Any), std::invalid_argument);
  EXPECT_THROW(TestRoutine(MethodCallProcessingMode::kPoll), std::invalid_argument);
}

TEST(Skeleton, PassesArgumentsAndResults) {
  DiagnosticManager dm;
  TestRoutine routine;
  std::promise<std::pair<MetaInfo, std::uint8_t>> seen;
  routine.onStart = [&](const MetaInfo& meta, std::uint8_t arg, Promise<void>& p) {
    seen.set_value({meta, arg});
    p.set_value();
  };
  routine.onResults = [](Promise<Routine::RequestResults::Output>& p) { p.set_value({0x24}); };
  routine.OfferService();
  dm.Start(0x0334, 0x05, {{"tester", "1"}}).get();
  auto [meta, arg] = seen.get_future().get();
  EXPECT_EQ(arg, 0x05);
  EXPECT_EQ(meta.at("tester"), "1");
  EXPECT_EQ(dm.RequestResults(0x0334).get(), 0x24);

  TestUds uds;
  uds.OfferService();
  EXPECT_EQ(dm.HandleMessage(0x22, {0x9C, 0x03}).get(), (std::vector<std::uint8_t>{0x9C, 0x03}));
  EXPECT_NO_THROW(dm.CancelUds().get());
}

// Negative answers and unanswered calls reach the caller as the method left
// them: the interface's error with its text, code and data; a broken
// promise; an exception thrown out of the method.
TEST(Skeleton, DeliversErrorsBrokenPromisesAndThrownExceptions) {
  DiagnosticManager dm;
  TestRoutine routine;
  routine.OfferService();

  routine.onStart = [](const MetaInfo&, std::uint8_t, Promise<void>& p) {
    p.set_exception(std::make_exception_ptr(Routine::UDSServiceFailed(0xFF, 0x22, 0xFF)));
  };
  try {
    dm.Start(0x0334, 5).get();
    FAIL() << "no error";
  } catch (const Routine::UDSServiceFailed& e) {
    EXPECT_STREQ(e.what(), "RoutineService_ContainerUpdateRoutine::UDSServiceFailed::2");
    EXPECT_EQ(e.error_code(), 2);
    EXPECT_EQ(e.serialize(), (std::vector<std::uint8_t>{0xFF, 0x22, 0xFF}));
  }

  routine.onStart = [](const MetaInfo&, std::uint8_t, Promise<void>&) {};
  try {
    dm.Start(0x0334, 5).get();
    FAIL() << "no error";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }

  EXPECT_THROW(dm.Cancel(0x0334).get(), std::invalid_argument);

  TestUds uds;
  uds.OfferService();
  try {
    dm.HandleMessage(0x19, {}).get();
    FAIL() << "no error";
  } catch (const Uds::UDSServiceFailed& e) {
    EXPECT_STREQ(e.what(), "GenericUDSService::UDSServiceFailed::2");
    EXPECT_EQ(e.serialize(), std::vector<std::uint8_t>{0x11});
  }
}

// Runs two Start calls that each wait up to window for the other to have
// started; returns whether both got in at the same time.
bool RunsTwoAtOnce(MethodCallProcessingMode mode, std::chrono::milliseconds window) {
  DiagnosticManager dm;
  TestRoutine routine(mode);
  std::atomic<int> inside{0};
  std::atomic<int> entered{0};
  std::atomic<bool> overlapped{false};
  routine.onStart = [&](const MetaInfo&, std::uint8_t, Promise<void>& p) {
    ++inside;
    ++entered;
    edge_testing::eventually([&] { return entered.load() == 2; }, window);
    if (inside.load() == 2) overlapped = true;
    std::this_thread::sleep_for(5ms);  // the call's own work, for a wrongly admitted second call to overlap
    --inside;
    p.set_value();
  };
  routine.OfferService();
  auto a = dm.Start(0x0334, 1);
  auto b = dm.Start(0x0334, 2);
  a.get();
  b.get();
  return overlapped.load();
}

TEST(Skeleton, ProcessingModeDecidesWhetherCallsOverlap) {
  // Overlapping calls end the wait early, so a generous window costs nothing
  // when the mode is right.
  EXPECT_TRUE(RunsTwoAtOnce(MethodCallProcessingMode::kEvent, 5s));
  EXPECT_FALSE(RunsTwoAtOnce(MethodCallProcessingMode::kEventSingleThread, 200ms));
}

// The owner withdraws while holding a lock that the running method waits
// for: withdrawing must return at once, and the running call's answer must
// still reach its caller.
TEST(Skeleton, WithdrawingNeverWaitsForARunningCallAndKeepsItsAnswer) {
  DiagnosticManager dm;
  TestRoutine routine;
  std::mutex ownerLock;
  std::promise<void> entered;
  routine.onStart = [&](const MetaInfo&, std::uint8_t, Promise<void>& p) {
    entered.set_value();
    std::lock_guard lock(ownerLock);
    p.set_value();
  };
  routine.OfferService();
  Future<void> call;
  {
    std::lock_guard lock(ownerLock);
    call = dm.Start(0x0334, 1);
    entered.get_future().wait();
    routine.StopOfferService();
  }
  EXPECT_NO_THROW(call.get());
}

}  // namespace
