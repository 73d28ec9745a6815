// Skeletons whose methods run test code, shared by the runtime's tests.
#pragma once

#include <functional>
#include <stdexcept>
#include <vector>

#include "ac/dm/genericuds/generic_uds_service.h"
#include "wim/services/diag/routine_services.h"

namespace ara::com::test {

using Routine = wim::services::diag::r_0334::RoutineService_ContainerUpdateRoutine;
using Uds = ac::dm::genericuds::GenericUDSService;

// A routine skeleton whose Start and RequestResults run test code.
class TestRoutine : public wim::services::diag::r_0334::skeleton::RoutineService_ContainerUpdateRoutineSkeleton {
 public:
  // Defaults give an event-mode skeleton on instance "334"; the tests show the base rejecting
  // kPoll and InstanceIdentifier::Any with std::invalid_argument.
  explicit TestRoutine(MethodCallProcessingMode mode = MethodCallProcessingMode::kEvent,
                       InstanceIdentifier instance = InstanceIdentifier("334"))
      : RoutineService_ContainerUpdateRoutineSkeleton(std::move(instance), mode) {}
  // Waits for running calls while this class's methods are still callable.
  ~TestRoutine() override { Retire(); }

  // The default fulfils the promise at once, so Start succeeds when a test sets no handler. A
  // handler that leaves the promise unset makes the caller see broken_promise once Start returns.
  std::function<void(const MetaInfo&, std::uint8_t, Promise<void>&)> onStart =
      [](const MetaInfo&, std::uint8_t, Promise<void>& p) { p.set_value(); };
  // No default: RequestResults calls it unconditionally, so leaving it empty makes RequestResults
  // throw std::bad_function_call.
  std::function<void(Promise<Routine::RequestResults::Output>&)> onResults;

  Future<void> Cancel(const MetaInfo&) override {
    // Throws instead of returning a future; callers receive std::invalid_argument from their
    // future's get.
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
    // The future is taken before the handler runs, so the handler may set a value or an exception,
    // and it runs on the thread that calls Start.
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

// A UDS skeleton on instance "2" in event mode whose HandleMessage answers without test hooks.
class TestUds : public ac::dm::genericuds::skeleton::GenericUDSServiceSkeleton {
 public:
  TestUds() : GenericUDSServiceSkeleton(InstanceIdentifier("2"), MethodCallProcessingMode::kEvent) {}
  ~TestUds() override { Retire(); }

  Future<void> Cancel(const MetaInfo&) override {
    Promise<void> promise;
    promise.set_value();
    return promise.get_future();
  }
  Future<Uds::HandleMessage::Output> HandleMessage(std::uint8_t sid, const std::vector<std::uint8_t>& data,
                                                   const MetaInfo&) override {
    Promise<Uds::HandleMessage::Output> promise;
    // Only sid 0x22 succeeds and echoes its data unchanged; every other sid fails with
    // UDSServiceFailed built from 0x11, which the caller reads back through serialize().
    if (sid == 0x22) {
      promise.set_value({data});
    } else {
      promise.set_exception(std::make_exception_ptr(Uds::UDSServiceFailed(0x11)));
    }
    return promise.get_future();
  }
};

}  // namespace ara::com::test
