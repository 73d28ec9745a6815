/*
 * Runs UnaryAsyncStateMachine end to end on a RunningServer through the DTC unary method. One test
 * checks how the handler's return value or exception becomes the call's status and response.
 * Another checks that each call is served by a new machine under the same id and that a unary call
 * refuses triggerResponse. A third checks that the handler sees the client's deadline pass while
 * the call is still open.
 */
#include "routinegate/service/grpc_server_core/unary_async_state_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "routinegate/service/grpc_server_core/tests/server_fixture.h"
#include "testing/eventually.h"

namespace grpc_server_core {
namespace {

using diagnostic_messages::V0::DtcIotToPlatformMsg;
using diagnostic_messages::V0::DtcPlatformToIotMsg;
using diagnostic_messages::V0::SetDtcResp;
using testing::AsyncService;
using testing::LogCapture;
using testing::RunningServer;
using DtcMachine = UnaryAsyncStateMachine<AsyncService, DtcIotToPlatformMsg, DtcPlatformToIotMsg>;

// Gives RunningServer a factory that builds one DtcMachine, id "unary_dtc", for whichever service
// object the server creates.
RunningServer::MachineFactory dtcMachine(DtcMachine::Handler handler) {
  return [handler](AsyncService* service) {
    return StateMachineList{new DtcMachine(service, &AsyncService::RequestRequestModifyDtcUnary, handler, "unary_dtc")};
  };
}

// Sends one SetDtc request with a 10-second deadline; the temporary context lives until the
// blocking call returns at the end of the full expression.
grpc::Status setDtc(RunningServer& server, std::uint64_t dtc, DtcPlatformToIotMsg& response) {
  DtcIotToPlatformMsg request;
  request.mutable_set_dtc_req()->set_dtc(dtc);
  return server.stub()->RequestModifyDtcUnary(testing::boundedContext().get(), request, &response);
}

// The handler's outcome decides what the module receives.
TEST(UnaryAsyncStateMachineTest, HandlerOutcomeBecomesTheCallsStatusAndResponse) {
  RunningServer server(dtcMachine([](IUserContext&, const DtcIotToPlatformMsg& request, DtcPlatformToIotMsg& response) {
    const std::uint64_t dtc = request.set_dtc_req().dtc();
    response.mutable_set_dtc_resp()->set_dtc(dtc);
    response.mutable_set_dtc_resp()->set_result(SetDtcResp::SUCCESS);
    // dtc 3 returns a non-OK status, 4 throws one, 5 throws an exception carrying OK, and any
    // other value succeeds.
    if (dtc == 3) {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "returned");
    }
    if (dtc == 4) {
      throw GrpcServerException(grpc::StatusCode::INVALID_ARGUMENT, "thrown");
    }
    if (dtc == 5) {
      throw GrpcServerException(grpc::Status::OK);
    }
    return grpc::Status::OK;
  }));
  struct Case {
    std::uint64_t dtc;
    grpc::StatusCode code;
    std::string message;
    bool hasResponse;
  };
  // A non-OK outcome carries no response body even though the handler filled one; an exception
  // built from OK still reaches the client as UNKNOWN with an empty message.
  for (const Case& c : {Case{7, grpc::StatusCode::OK, "", true},
                        Case{3, grpc::StatusCode::INVALID_ARGUMENT, "returned", false},
                        Case{4, grpc::StatusCode::INVALID_ARGUMENT, "thrown", false},
                        Case{5, grpc::StatusCode::UNKNOWN, "", false}}) {
    DtcPlatformToIotMsg response;
    const grpc::Status status = setDtc(server, c.dtc, response);
    EXPECT_EQ(status.error_code(), c.code) << c.dtc;
    EXPECT_EQ(status.error_message(), c.message) << c.dtc;
    EXPECT_EQ(response.has_set_dtc_resp(), c.hasResponse) << c.dtc;
    if (c.hasResponse) {
      EXPECT_EQ(response.set_dtc_resp().dtc(), c.dtc);
      EXPECT_EQ(response.set_dtc_resp().result(), SetDtcResp::SUCCESS);
    }
  }
}

TEST(UnaryAsyncStateMachineTest, EachCallIsServedByAFreshCopyUnderTheSameId) {
  LogCapture::instance().clear();
  std::atomic<int> calls{0};
  std::string peer;
  bool triggerRefused = false;
  // The handler writes to locals captured by reference; the test reads them only after the
  // blocking calls have returned.
  RunningServer server(dtcMachine([&](IUserContext& context, const DtcIotToPlatformMsg&, DtcPlatformToIotMsg&) {
    ++calls;
    peer = context.getPeer();
    try {
      // On a unary call the test expects this request to be refused with std::logic_error.
      context.triggerResponse();
    } catch (const std::logic_error&) {
      triggerRefused = true;
    }
    return grpc::Status::OK;
  }));
  DtcPlatformToIotMsg response;
  EXPECT_TRUE(setDtc(server, 1, response).ok());
  EXPECT_TRUE(setDtc(server, 2, response).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_THAT(peer, ::testing::HasSubstr("127.0.0.1"));
  EXPECT_TRUE(triggerRefused);

  // Stopping deletes the waiting machine and runs the leftover check, so the logs below are
  // complete only after it.
  ASSERT_TRUE(server.server().stop());
  // Two served calls and the machine still waiting at the stop, all under one id.
  EXPECT_EQ(LogCapture::instance().countContaining("AsyncServer: unary_dtc - Deleting 0x"), 3u);
  // The same count without the id prefix shows that no machine was deleted under another id.
  EXPECT_EQ(LogCapture::instance().countContaining(" - Deleting "), 3u);
  // Shutdown found nothing left over.
  EXPECT_EQ(LogCapture::instance().countContaining("StateMachineManager - No leftovers after "), 1u);
}

TEST(UnaryAsyncStateMachineTest, DeadlineOfTheCallIsVisibleToTheHandler) {
  std::vector<bool> seen;
  std::promise<void> clientDone;
  std::shared_future<void> clientHasItsAnswer = clientDone.get_future().share();
  RunningServer server(dtcMachine([&](IUserContext& context, const DtcIotToPlatformMsg&, DtcPlatformToIotMsg&) {
    // On entry the 3-second deadline has not passed yet.
    seen.push_back(context.isDeadlineExceeded());
    // Wait for the deadline to pass, bounded so that a fault cannot hang the test.
    edge_testing::eventually([&] { return context.isDeadlineExceeded(); }, std::chrono::seconds(20));
    seen.push_back(context.isDeadlineExceeded());
    // An answer sent now could still beat the client's own deadline timer.
    clientHasItsAnswer.wait_for(std::chrono::seconds(20));
    return grpc::Status::OK;
  }));
  grpc::ClientContext context;
  // Long enough for the call to reach the handler on a loaded machine.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(3));
  DtcIotToPlatformMsg request;
  DtcPlatformToIotMsg response;
  // The client's own deadline fires while the handler is still waiting, so the call ends with
  // DEADLINE_EXCEEDED.
  EXPECT_EQ(server.stub()->RequestModifyDtcUnary(&context, request, &response).error_code(),
            grpc::StatusCode::DEADLINE_EXCEEDED);
  // Releases the waiting handler so its call can finish before stop.
  clientDone.set_value();
  server.server().stop();
  // One value recorded on entry and one after the wait, in that order.
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace grpc_server_core
