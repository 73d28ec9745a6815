/*
 * Tests the operation counting of AsyncStateMachineBase through a subclass whose operations post
 * nothing, so each completion is fed to CqManager by hand. Every machine is bound to a real
 * completion queue. Its register function does nothing, its remove function records the machine,
 * and its userData deleter sets a flag, so the record and the flag together show that the machine
 * has ended. Captured log lines show which path the base took.
 */
#include "routinegate/service/grpc_server_core/async_state_machine_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <grpcpp/server_builder.h>

#include "routinegate/service/grpc_server_core/tests/log_capture.h"

namespace grpc_server_core {
namespace {

using grpc_server_logging::Verbosity;
using testing::LogCapture;

// Drives the counting of the base directly: operations are counted but post
// nothing, and events are fed by hand.
class CountingMachine : public AsyncStateMachineBase {
 public:
  CountingMachine() : AsyncStateMachineBase(42, "counting") {}
  void post(State state) {
    // The lambda runs only when the base accepts the operation, so posted counts accepted
    // operations; one offered after a finish is refused and leaves posted unchanged.
    startOperation(state, [this] { ++posted; });
  }
  int posted = 0;
  std::vector<State> runs;

 protected:
  void run(State state, bool) override { runs.push_back(state); }
};

class AsyncStateMachineBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::instance().clear();
    // The capture is installed before anything is bound, so every line a machine logs is seen.
    internal::setLogFunction(LogCapture::instance().function());
    queue_ = builder_.AddCompletionQueue();
  }
  void TearDown() override {
    // A gRPC completion queue must be shut down and drained until Next returns false before it is
    // destroyed.
    queue_->Shutdown();
    void* tag;
    bool ok;
    while (queue_->Next(&tag, &ok)) {
    }
    internal::setLogFunction(nullptr);
  }

  // A machine bound to the queue (without starting) whose end is observable.
  CountingMachine* bound() {
    // Allocated on the heap because the base deletes the machine when it ends; tests that never
    // reach the end delete it themselves.
    auto* machine = new CountingMachine;
    machine->initialize(queue_.get(), false, [](IAsyncStateMachine*) {},
                        [this](IAsyncStateMachine* m) { removed_.push_back(m); });
    machine->userData = IUserContext::UserData(&userDataDeleted_, [](void* p) { *static_cast<bool*>(p) = true; });
    return machine;
  }

  grpc::ServerBuilder builder_;
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::vector<IAsyncStateMachine*> removed_;
  bool userDataDeleted_ = false;
};

TEST_F(AsyncStateMachineBaseTest, FinishWithOperationsPendingDefersTheDeletionToTheLastCompletion) {
  CountingMachine* machine = bound();
  machine->post(State::ReadDone);
  machine->post(State::WriteReady);
  machine->post(State::FinishDone);
  machine->post(State::WriteReady);  // after the finish: not posted
  EXPECT_EQ(machine->posted, 3);

  // Trace: three operations are pending and this completion leaves two, so the finish only logs
  // that the deletion waits.
  machine->CqManager(State::FinishDone, true);
  EXPECT_EQ(LogCapture::instance().count("AsyncServer: counting - Queue not empty: do not call delete yet"), 1u);
  machine->CqManager(State::WriteReady, false);  // swallowed: deletion is pending
  EXPECT_TRUE(machine->runs.empty());
  EXPECT_TRUE(removed_.empty());
  EXPECT_FALSE(userDataDeleted_);

  // Taken before the last completion, which removes the machine, releases its userData, deletes it
  // and logs this address.
  const std::string address = internal::addressOf(machine);
  machine->CqManager(State::ReadDone, false);
  EXPECT_EQ(removed_, std::vector<IAsyncStateMachine*>{machine});
  EXPECT_TRUE(userDataDeleted_);
  EXPECT_EQ(LogCapture::instance().count("AsyncServer: counting - Deleting " + address), 1u);
}

TEST_F(AsyncStateMachineBaseTest, EventsReachRunUntilTheFinishAndARefusedCallEndsTheMachine) {
  CountingMachine* machine = bound();
  // Begin and Ignored reach run without a matching post, so they are not checked against the
  // pending operations; only the posted ReadDone is.
  machine->CqManager(State::Begin, true);
  machine->post(State::ReadDone);
  machine->CqManager(State::ReadDone, true);
  machine->CqManager(State::Ignored, true);
  EXPECT_EQ(machine->runs, (std::vector<State>{State::Begin, State::ReadDone, State::Ignored}));

  machine->post(State::CallAccepted);
  // A call accepted with ok false ends the machine at once.
  machine->CqManager(State::CallAccepted, false);
  EXPECT_EQ(removed_.size(), 1u);
  EXPECT_TRUE(userDataDeleted_);
}

TEST_F(AsyncStateMachineBaseTest, MoreCompletionsThanOperationsIsFatal) {
  CountingMachine* machine = bound();
  try {
    // No operation is pending, so this completion would drive the counter below zero: the base
    // logs a Fatal line and throws instead.
    machine->CqManager(State::WriteReady, true);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CqManager counter negative");
  }
  EXPECT_THAT(LogCapture::instance().lines(),
              ::testing::Contains(::testing::Pair(Verbosity::Fatal, "CqManager: counter negative - called with 4")));
  // The throw leaves the machine alive, so the test deletes it.
  delete machine;
}

TEST_F(AsyncStateMachineBaseTest, ContractViolationsThrow) {
  // A null queue is refused; a second initialize and a triggerResponse on this machine are logic
  // errors.
  EXPECT_THROW(CountingMachine().initialize(nullptr, false, {}, {}), std::invalid_argument);
  CountingMachine* machine = bound();
  EXPECT_THROW(machine->initialize(queue_.get(), false, {}, {}), std::logic_error);
  EXPECT_THROW(machine->triggerResponse(), std::logic_error);
  delete machine;

  struct Plain : AsyncStateMachineBase {
    explicit Plain(const std::string& id) : AsyncStateMachineBase(1, id) {}
  };
  // Plain keeps the base run, which throws on the first event, and an empty id is refused at
  // construction.
  EXPECT_THROW(Plain(""), std::invalid_argument);
  Plain plain("plain");
  plain.initialize(queue_.get(), false, [](IAsyncStateMachine*) {}, [](IAsyncStateMachine*) {});
  try {
    plain.CqManager(State::Begin, true);
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "AsyncStateMachineBase::run - not implemented, must be overridden!");
  }
}

TEST_F(AsyncStateMachineBaseTest, CancelAndShutdownBeforeAnyCallAreHarmless) {
  CountingMachine machine;
  // The machine is never bound to a call: initiateShutdown leaves it uncancelled, cancel marks it,
  // and the peer and deadline queries give empty and false.
  machine.initiateShutdown();
  EXPECT_FALSE(machine.isCancelled());
  machine.cancel();
  EXPECT_TRUE(machine.isCancelled());
  EXPECT_EQ(machine.getPeer(), "");
  EXPECT_FALSE(machine.isDeadlineExceeded());
  EXPECT_EQ(machine.serviceTypeHash(), 42u);
  // Each isCancelled call logs the deprecation line, hence two.
  EXPECT_EQ(LogCapture::instance().count("AsyncServer: counting - isCancelled API is deprecated"), 2u);
  EXPECT_EQ(LogCapture::instance().count("AsyncServer: counting - initiateShutdown called"), 1u);
  EXPECT_EQ(LogCapture::instance().count("AsyncServer: counting - cancel"), 1u);
}

}  // namespace
}  // namespace grpc_server_core
