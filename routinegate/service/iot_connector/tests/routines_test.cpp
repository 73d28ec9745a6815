/*
 * Tests the routine path through a running service: modules register routine ids on the routines
 * stream, the fake platform starts, stops and queries them, and the tests check the id checks, how
 * module answers map to statuses, timeouts, modules that leave, the routine status query and
 * shutdown.
 */
#include <future>

#include "routinegate/service/iot_connector/tests/service_fixture.h"
#include "routinegate/service/iotclients/routines_client.h"
#include "testing/eventually.h"

namespace iot_connector::testing {
namespace {

using namespace std::chrono_literals;
using internaldiagtypes::RoutineRequestType;
using RR = dm::RegisterRoutinesResp;

class RoutinesTest : public ServiceTest {
 protected:
  // The service frees a routine of a module that went away a moment after its
  // call ended: registers it once it is free, within the limit.
  bool registersTheRoutine(RoutineModule& module, std::uint64_t rid) {
    // Retries the whole registration until it succeeds or five seconds pass, since the routine is
    // freed only some time after the old call ended.
    return edge_testing::eventually([&] {
      const auto answers = registerRoutines(module, {rid});
      return !answers.empty() && answers[0].result() == RR::SUCCESS;
    }, 5s);
  }
};

TEST_F(RoutinesTest, RegistrationAnswersEachIdInOrder) {
  auto first = routineModule();
  auto answers = registerRoutines(*first, {0x0334, 0x9999});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].rid(), 0x0334u);
  EXPECT_EQ(answers[0].result(), RR::SUCCESS);
  // 0x9999 is answered UNKNOWN while the known id in the same list still succeeds; answers keep
  // the request's order.
  EXPECT_EQ(answers[1].rid(), 0x9999u);
  EXPECT_EQ(answers[1].result(), RR::UNKNOWN);

  // Registering again on the same call is fine; another module is refused.
  EXPECT_EQ(registerRoutines(*first, {0x0334})[0].result(), RR::SUCCESS);
  auto second = routineModule();
  EXPECT_EQ(registerRoutines(*second, {0x0334})[0].result(), RR::ALREADY_USED);

  auto empty = routineModule();
  // An empty list gets one INVALID_DATA answer with rid 0, and nothing further arrives on that
  // call.
  answers = registerRoutines(*empty, {});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].result(), RR::INVALID_DATA);
  EXPECT_EQ(answers[0].rid(), 0u);
  EXPECT_FALSE(empty->next(200ms).has_value());

  // Once the first module is gone its routine is free again.
  EXPECT_TRUE(first->close().ok());
  EXPECT_TRUE(registersTheRoutine(*second, 0x0334));
}

TEST_F(RoutinesTest, StartReachesTheModuleAndItsAnswersMapToStatuses) {
  auto module = routineModule();
  ASSERT_EQ(registerRoutines(*module, {0x0334})[0].result(), RR::SUCCESS);

  struct Case {
    int result;
    int status;
  };
  // NOT_SPECIFIED and an unknown result value, 42, both map to FAILED; every other result keeps
  // its own status.
  const Case cases[] = {
      {dm::StartRoutineResp::SUCCESS, internaldiagtypes::VALID},
      {dm::StartRoutineResp::FAILED, internaldiagtypes::FAILED},
      {dm::StartRoutineResp::ALREADY_STARTED, internaldiagtypes::ALREADY_STARTED},
      {dm::StartRoutineResp::INVALID_DATA, internaldiagtypes::INVALID_DATA},
      {dm::StartRoutineResp::NOT_SUPPORTED, internaldiagtypes::NOT_SUPPORTED},
      {dm::StartRoutineResp::NOT_SPECIFIED, internaldiagtypes::FAILED},
      {42, internaldiagtypes::FAILED},
  };
  for (const auto& c : cases) {
    auto answer = std::async(std::launch::async,
                             [this] { return platform_.callRoutine(0x0334, internaldiagtypes::Start, {0x01}); });
    // Each round waits until the module has seen the Start before answering, so replies never
    // cross rounds.
    auto request = module->next();
    ASSERT_TRUE(request && request->has_start_routine_req());
    EXPECT_EQ(request->start_routine_req().rid(), 0x0334u);
    // The platform's payload {0x01} reaches the module as a one-byte string.
    EXPECT_EQ(request->start_routine_req().payload(), std::string("\x01", 1));
    dm::RoutinesIotToPlatformMsg reply;
    reply.mutable_start_routine_resp()->set_rid(0x0334);
    reply.mutable_start_routine_resp()->set_result(static_cast<dm::StartRoutineResp::ResultCode>(c.result));
    module->write(reply);
    const auto response = answer.get();
    EXPECT_EQ(response->status, c.status) << "result " << c.result;
    EXPECT_EQ(response->id, 0x0334u);
  }
}

TEST_F(RoutinesTest, StopAndResultAnswersMapAndWrongKindsAreHandled) {
  auto module = routineModule();
  ASSERT_EQ(registerRoutines(*module, {0x0334})[0].result(), RR::SUCCESS);

  // Stop with NOT_EXECUTED.
  auto stop = std::async(std::launch::async, [this] { return platform_.callRoutine(0x0334, internaldiagtypes::Stop); });
  ASSERT_TRUE(module->next()->has_stop_routine_req());
  dm::RoutinesIotToPlatformMsg reply;
  reply.mutable_stop_routine_resp()->set_rid(0x0334);
  reply.mutable_stop_routine_resp()->set_result(dm::StopRoutineResp::NOT_EXECUTED);
  module->write(reply);
  EXPECT_EQ(stop.get()->status, internaldiagtypes::NOT_EXECUTED);

  // RequestResults with FINISHED_CORRECTLY carries the module's bytes.
  auto results = std::async(std::launch::async,
                            [this] { return platform_.callRoutine(0x0334, internaldiagtypes::RequestResults); });
  ASSERT_TRUE(module->next()->has_get_result_req());
  reply.Clear();
  reply.mutable_get_result_resp()->set_rid(0x0334);
  reply.mutable_get_result_resp()->set_status(dm::GetRoutineResultResp::FINISHED_CORRECTLY);
  reply.mutable_get_result_resp()->set_payload("\x24");
  module->write(reply);
  const auto finished = results.get();
  EXPECT_EQ(finished->status, internaldiagtypes::FINISHED_CORRECTLY);
  EXPECT_EQ(finished->payload, internaldiagtypes::Bytes{0x24});

  // A result answer to a Start request answers it FAILED.
  auto start = std::async(std::launch::async, [this] { return platform_.callRoutine(0x0334, internaldiagtypes::Start); });
  ASSERT_TRUE(module->next()->has_start_routine_req());
  // The reply still holds the get_result_resp, which does not fit the pending Start request.
  module->write(reply);
  EXPECT_EQ(start.get()->status, internaldiagtypes::FAILED);
}

TEST_F(RoutinesTest, NoModuleAnswersAtOnceAndASilentModuleTimesOut) {
  auto [unregistered, quick] = timed([this] { return platform_.callRoutine(0x0336, internaldiagtypes::Start); });
  EXPECT_EQ(unregistered->status, internaldiagtypes::NOT_AVAILABLE);
  EXPECT_LT(quick, 500ms);  // well below the one-second wait

  auto module = routineModule();
  ASSERT_EQ(registerRoutines(*module, {0x0334})[0].result(), RR::SUCCESS);
  auto [silent, waited] = timed([this] { return platform_.callRoutine(0x0334, internaldiagtypes::Start); });
  EXPECT_EQ(silent->status, internaldiagtypes::TIME_OUT);
  EXPECT_GE(waited, 900ms);
  // The upper bound keeps the timeout near the one-second wait rather than far beyond it.
  EXPECT_LT(waited, 2500ms);
}

TEST_F(RoutinesTest, ModuleThatDisconnectsMidRequestLeavesTheServiceServing) {
  auto leaving = routineModule();
  ASSERT_EQ(registerRoutines(*leaving, {0x0334})[0].result(), RR::SUCCESS);
  auto pending = std::async(std::launch::async, [this] { return platform_.callRoutine(0x0334, internaldiagtypes::Start); });
  ASSERT_TRUE(leaving->next().has_value());
  // The call is dropped with a Start pending: the leaving module never answers it, so it times
  // out.
  leaving->drop();
  EXPECT_EQ(pending.get()->status, internaldiagtypes::TIME_OUT);

  auto next = routineModule();
  // A new module can take the routine once it has been freed, and its answer completes a request
  // normally.
  ASSERT_TRUE(registersTheRoutine(*next, 0x0334));
  auto answer = std::async(std::launch::async, [this] { return platform_.callRoutine(0x0334, internaldiagtypes::Start); });
  ASSERT_TRUE(next->next().has_value());
  dm::RoutinesIotToPlatformMsg reply;
  reply.mutable_start_routine_resp()->set_rid(0x0334);
  reply.mutable_start_routine_resp()->set_result(dm::StartRoutineResp::SUCCESS);
  next->write(reply);
  EXPECT_EQ(answer.get()->status, internaldiagtypes::VALID);
}

// The query sends get_result_req for every registered routine to its owner; an ACTIVE result for
// 0x0334 turns the answer into 0xC0 only when the owning module sends it, while the same message
// from the other module leaves 0x00.
TEST_F(RoutinesTest, RoutineStatusCountsActiveOnlyFromTheRoutinesOwnModule) {
  auto owner = routineModule();
  auto other = routineModule();
  ASSERT_EQ(registerRoutines(*owner, {0x0334})[0].result(), RR::SUCCESS);
  ASSERT_EQ(registerRoutines(*other, {0x0336})[0].result(), RR::SUCCESS);

  struct Case {
    bool fromOwner;
    std::uint8_t expected;
  };
  // Each round starts a fresh query, which clears the flag first, so the cases do not affect each
  // other.
  for (const Case c : {Case{false, 0x00}, Case{true, 0xC0}}) {
    auto status = std::async(std::launch::async, [this] { return platform_.readRoutineStatus(); });
    // Every registered routine is asked, so both modules receive a request before any answer is
    // written.
    const auto ownerAsk = owner->next();
    const auto otherAsk = other->next();
    ASSERT_TRUE(ownerAsk && ownerAsk->has_get_result_req());
    ASSERT_TRUE(otherAsk && otherAsk->has_get_result_req());
    EXPECT_EQ(otherAsk->get_result_req().rid(), 0x0336u);
    dm::RoutinesIotToPlatformMsg reply;
    reply.mutable_get_result_resp()->set_rid(0x0334);  // owned by the first module
    reply.mutable_get_result_resp()->set_status(dm::GetRoutineResultResp::ACTIVE);
    (c.fromOwner ? owner : other)->write(reply);
    const auto answer = status.get();
    // The answer carries the routine status data id set by the dispatch, not an id from a module.
    EXPECT_EQ(answer->id, 0x0102u);
    EXPECT_EQ(answer->payload, internaldiagtypes::Bytes{c.expected}) << "from owner: " << c.fromOwner;
  }
}

// The query holds the routines' write lock until its 300 ms deadline; a registration sent
// meanwhile still succeeds, but only after that deadline, and the owner's silence gives 0x00.
TEST_F(RoutinesTest, ARegistrationWaitsUntilARunningRoutineStatusQueryHasAnswered) {
  auto owner = routineModule();
  ASSERT_EQ(registerRoutines(*owner, {0x0334})[0].result(), RR::SUCCESS);
  auto request = std::make_shared<internaldiagtypes::MeasurementRequest>(
      0x0102, internaldiagtypes::systemNowNs() + 300'000'000);
  auto query = std::async(std::launch::async, [&] { connector_->onRoutineStatusRequest(request); });
  // Once the module is asked, the query holds the registry until it has
  // answered at its deadline.
  const auto ask = owner->next();
  ASSERT_TRUE(ask && ask->has_get_result_req());
  auto late = routineModule();
  // This blocks until the query releases the lock, which the next check proves by the clock.
  EXPECT_EQ(registerRoutines(*late, {0x0336})[0].result(), RR::SUCCESS);
  EXPECT_GE(internaldiagtypes::systemNowNs(), request->getDeadline());
  query.get();
  EXPECT_EQ(request->waitForResponse()->payload, internaldiagtypes::Bytes{0x00});
}

TEST_F(RoutinesTest, ShutdownCancelsOpenCallsAndFreesTheirRoutines) {
  auto module = routineModule();
  auto adaptation = adaptationModule();
  ASSERT_EQ(registerRoutines(*module, {0x0334})[0].result(), RR::SUCCESS);
  // StopAtDeinit cancels every open call, routine and adaptation alike, and their ends remove the
  // routines from the registry.
  connector_->DoRunStateChange(state_manager::StopAtDeinit);
  EXPECT_EQ(module->finish().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_EQ(adaptation->finish().error_code(), grpc::StatusCode::CANCELLED);
  EXPECT_TRUE(connector_->registry()->routines.read()->empty());
}

}  // namespace
}  // namespace iot_connector::testing
