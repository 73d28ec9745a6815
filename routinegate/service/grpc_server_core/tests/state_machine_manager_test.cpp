/*
 * Tests StateMachineManager with inert machines and the shared log capture. One test checks that a
 * duplicate registration and an unknown removal are logged as errors and ignored, and that
 * shutdown follows registration order. The others check what waitForLeftovers reports for a
 * registry that never empties and for one that is empty from the start. Expected log texts are
 * built with the framework's own address formatter.
 */
#include "routinegate/service/grpc_server_core/state_machine_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "routinegate/service/grpc_server_core/grpc_server_logging.h"
#include "routinegate/service/grpc_server_core/tests/log_capture.h"

namespace grpc_server_core {
namespace {

using grpc_server_logging::Verbosity;
using testing::LogCapture;
using ::testing::ElementsAre;
using ::testing::Pair;

// Does nothing but append itself to the shared vector, when one is given, each time
// initiateShutdown reaches it; every instance reports hash 0.
class RecordingMachine : public IAsyncStateMachine {
 public:
  // With no vector, shutdown leaves no record.
  explicit RecordingMachine(std::vector<IAsyncStateMachine*>* order = nullptr) : order_(order) {}
  void initialize(grpc::ServerCompletionQueue*, bool, StateMachineFunction, StateMachineFunction) override {}
  void CqManager(State, bool) override {}
  void initiateShutdown() override {
    if (order_) order_->push_back(this);
  }
  std::size_t serviceTypeHash() const override { return 0; }

 private:
  std::vector<IAsyncStateMachine*>* order_;
};

class StateMachineManagerTest : public ::testing::Test {
 protected:
  // Routes the framework's log into the shared capture and clears it, so each test sees only its
  // own lines; TearDown sets the log function back to null.
  void SetUp() override {
    LogCapture::instance().clear();
    internal::setLogFunction(LogCapture::instance().function());
  }
  void TearDown() override { internal::setLogFunction(nullptr); }

  // Uses the framework's formatter, so expected texts match byte for byte; the first test checks
  // that the result begins with "0x".
  static std::string name(const void* p) { return internal::addressOf(p); }
};

TEST_F(StateMachineManagerTest, RegistersOnceRemovesKnownAndShutsDownInRegistrationOrder) {
  std::vector<IAsyncStateMachine*> order;
  RecordingMachine a(&order), b(&order), c(&order);
  // Zero cycles and zero pause: only registration behaviour matters here.
  StateMachineManager registry(0, 0);

  registry.registerStateMachine(&a);
  registry.registerStateMachine(&b);
  // The duplicate is still logged as a registration attempt, then rejected with an Error line.
  registry.registerStateMachine(&a);
  registry.registerStateMachine(&c);
  registry.removeStateMachine(&b);
  RecordingMachine unknown;
  // Removing a machine that was never registered logs an Error and changes nothing.
  registry.removeStateMachine(&unknown);

  registry.initiateShutdownAll();
  // Only a and c remain, each shut down once, in the order of first registration.
  EXPECT_THAT(order, ElementsAre(&a, &c));
  // Shutdown only asks the machines to stop; they stay registered.
  EXPECT_FALSE(registry.isEmpty());

  EXPECT_EQ(name(&a).rfind("0x", 0), 0u);
  EXPECT_THAT(LogCapture::instance().lines(),
              ElementsAre(Pair(Verbosity::Info, "StateMachineManager - Register statemachine " + name(&a)),
                          Pair(Verbosity::Info, "StateMachineManager - Register statemachine " + name(&b)),
                          Pair(Verbosity::Info, "StateMachineManager - Register statemachine " + name(&a)),
                          Pair(Verbosity::Error, "StateMachineManager - " + name(&a) + " is already present - skipping"),
                          Pair(Verbosity::Info, "StateMachineManager - Register statemachine " + name(&c)),
                          Pair(Verbosity::Info, "StateMachineManager - Remove statemachine " + name(&b)),
                          Pair(Verbosity::Error, "StateMachineManager - Cannot remove " + name(&unknown) +
                                                     " as it is unknown")));
}

TEST_F(StateMachineManagerTest, LeftoverWaitReportsWhatRemains) {
  RecordingMachine a, b;
  // Three cycles of 1 ms each; nothing removes a or b, so the wait runs out.
  StateMachineManager registry(3, 1);
  registry.registerStateMachine(&a);
  registry.registerStateMachine(&b);
  // Drops the registration lines, so only the leftover report is compared.
  LogCapture::instance().clear();

  registry.waitForLeftovers();
  // A count line, then one Warning for each remaining machine, in registration order.
  EXPECT_THAT(LogCapture::instance().lines(),
              ElementsAre(Pair(Verbosity::Warning, "2 leftovers after 3 cycles"),
                          Pair(Verbosity::Warning, "StateMachineManager - Remaining sm: " + name(&a)),
                          Pair(Verbosity::Warning, "StateMachineManager - Remaining sm: " + name(&b))));
}

TEST_F(StateMachineManagerTest, LeftoverWaitEndsAsSoonAsTheRegistryIsEmpty) {
  struct Case {
    std::uint32_t cycles;
    std::uint32_t pauseMs;
    const char* line;
  };
  // An empty registry reports 0 cycles both with no cycles allowed and with 50, so emptiness is
  // checked before any pause.
  for (const Case& c : {Case{0, 10, "StateMachineManager - No leftovers after 0 cycles"},
                        Case{50, 1, "StateMachineManager - No leftovers after 0 cycles"}}) {
    LogCapture::instance().clear();
    StateMachineManager registry(c.cycles, c.pauseMs);
    registry.waitForLeftovers();
    EXPECT_THAT(LogCapture::instance().lines(), ElementsAre(Pair(Verbosity::Info, c.line)));
  }

  RecordingMachine lone;
  StateMachineManager registry(0, 0);
  registry.registerStateMachine(&lone);
  LogCapture::instance().clear();
  // With zero cycles allowed and one machine left, the wait gives up at once and reports it.
  registry.waitForLeftovers();
  EXPECT_THAT(LogCapture::instance().lines(),
              ElementsAre(Pair(Verbosity::Warning, "1 leftovers after 0 cycles"),
                          Pair(Verbosity::Warning, "StateMachineManager - Remaining sm: " + name(&lone))));
}

}  // namespace
}  // namespace grpc_server_core
