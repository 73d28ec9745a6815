#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ac/dm/genericuds/generic_uds_service.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "wim/services/diag/routine_services.h"

namespace {

using namespace std::chrono_literals;
using ara::com::Future;
using ara::com::InstanceIdentifier;
using ara::com::MetaInfo;
using ara::com::MethodCallProcessingMode;
using ara::com::Promise;
using ara::com::testing::DiagnosticManager;
namespace r334 = wim::services::diag::r_0334;
using Routine = r334::RoutineService_ContainerUpdateRoutine;
using Uds = ac::dm::genericuds::GenericUDSService;

// A routine skeleton whose Start and RequestResults run test code.
class TestRoutine : public r334::skeleton::RoutineService_ContainerUpdateRoutineSkeleton {
 public:
  explicit TestRoutine(MethodCallProcessingMode mode = MethodCallProcessingMode::kEvent,
                       InstanceIdentifier instance = InstanceIdentifier("334"))
      : RoutineService_ContainerUpdateRoutineSkeleton(std::move(instance), mode) {}
  ~TestRoutine() override { StopOfferService(); }

  std::function<void(const MetaInfo&, std::uint8_t, Promise<void>&)> onStart =
      [](const MetaInfo&, std::uint8_t, Promise<void>& p) { p.set_value(); };
  std::function<void(Promise<Routine::RequestResults::Output>&)> onResults;

  Future<void> Cancel(const MetaInfo&) override {
    throw std::invalid_argument("cancelHandler is not to be used for routines");
  }
  Future<Routine::RequestResults::Output> RequestResults(const MetaInfo&) override {
    Promise<Routine::RequestResults::Output> promise;
    auto future = promise.get_future();
    onResults(promise);
    return future;
  }
  Future<void> Start(const MetaInfo& meta, std::uint8_t argument) override {
    Promise<void> promise;
    auto future = promise.get_future();
    onStart(meta, argument, promise);
    return future;
  }
  Future<void> Stop(const MetaInfo&) override {
    Promise<void> promise;
    promise.set_value();
    return promise.get_future();
  }
};

class TestUds : public ac::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
 public:
  TestUds() : GenericUDSServiceSkeleton(InstanceIdentifier("2"), MethodCallProcessingMode::kEvent) {}
  ~TestUds() override { StopOfferService(); }

  Future<void> Cancel(const MetaInfo&) override {
    Promise<void> promise;
    promise.set_value();
    return promise.get_future();
  }
  Future<Uds::HandleMessage::Output> HandleMessage(std::uint8_t sid, const std::vector<std::uint8_t>& data,
                                                   const MetaInfo&) override {
    Promise<Uds::HandleMessage::Output> promise;
    if (sid == 0x22) {
      promise.set_value({data});
    } else {
      promise.set_exception(std::make_exception_ptr(Uds::UDSServiceFailed(0x11)));
    }
    return promise.get_future();
  }
};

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

// Runs two Start calls that each wait for the other to have started; returns
// whether both got in at the same time.
bool RunsTwoAtOnce(MethodCallProcessingMode mode) {
  DiagnosticManager dm;
  TestRoutine routine(mode);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  routine.onStart = [&](const MetaInfo&, std::uint8_t, Promise<void>& p) {
    ++inside;
    auto until = std::chrono::steady_clock::now() + 300ms;
    while (inside.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    if (inside.load() == 2) overlapped = true;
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
  EXPECT_TRUE(RunsTwoAtOnce(MethodCallProcessingMode::kEvent));
  EXPECT_FALSE(RunsTwoAtOnce(MethodCallProcessingMode::kEventSingleThread));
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
