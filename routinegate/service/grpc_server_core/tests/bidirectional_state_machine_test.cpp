/*
 * Runs the bidirectional streaming machine on a live server against a real client stream. The
 * reader answers each registered routine id by queuing a response in a per-call Call kept in
 * userData and calling triggerResponse. The writer hands out one queued response per call, or Idle
 * when none is left. Module gathers counts under a mutex and condition variable so the test can
 * wait on the server threads, and a Call's destructor counts the end of its call.
 */
#include "routinegate/service/grpc_server_core/bidirectional_streaming_async_state_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "routinegate/service/grpc_server_core/tests/server_fixture.h"

namespace grpc_server_core {
namespace {

using diagnostic_messages::V0::RegisterRoutinesResp;
using diagnostic_messages::V0::RoutinesIotToPlatformMsg;
using diagnostic_messages::V0::RoutinesPlatformToIotMsg;
using testing::AsyncService;
using testing::LogCapture;
using testing::RunningServer;
using RoutineMachine = BidirectionalStreamingAsyncStateMachine<AsyncService, RoutinesIotToPlatformMsg,
                                                               RoutinesPlatformToIotMsg>;
using ClientStream = grpc::ClientReaderWriter<RoutinesIotToPlatformMsg, RoutinesPlatformToIotMsg>;

// Routine ids with a meaning for the test module's handlers.
constexpr std::uint64_t kHold = 0xA0;   // keep the call, remember its context
constexpr std::uint64_t kClose = 0xA1;  // queue an answer, then close from the reader
constexpr std::uint64_t kThrow = 0xA2;  // end the call with an error status

// State shared by the handlers of every call and the test.
struct Module {
  // Guards every field below and pairs with changed, which is notified on each update.
  std::mutex mutex;
  std::condition_variable changed;
  // Counts every writer invocation, the ones that answer Idle included.
  int writeCalls = 0;
  int callsEnded = 0;
  IUserContext* held = nullptr;

  // Gives up after ten seconds and returns false, so a broken server fails the test instead of
  // hanging it.
  template <typename Predicate>
  bool waitUntil(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), predicate);
  }
};

// The per-call object in userData: an outgoing queue, written only by the
// machine through the write handler.
struct Call {
  explicit Call(Module& m) : module(m) {}
  // Runs when the machine releases its userData, so callsEnded counts calls that had a Call
  // created.
  ~Call() {
    std::lock_guard<std::mutex> lock(module.mutex);
    ++module.callsEnded;
    module.changed.notify_all();
  }
  Module& module;
  std::mutex mutex;
  std::deque<RoutinesPlatformToIotMsg> outgoing;
};

// Creates the Call on first use by either the reader or the writer and stores it through
// setUserData; later uses cast it back.
Call& callOf(IUserContext& context, Module& module) {
  if (!context.userData) {
    return *setUserData(context, std::make_unique<Call>(module));
  }
  return *static_cast<Call*>(context.userData.get());
}

void queueAnswer(IUserContext& context, Module& module, std::uint64_t rid) {
  {
    Call& call = callOf(context, module);
    std::lock_guard<std::mutex> lock(call.mutex);
    RoutinesPlatformToIotMsg message;
    message.mutable_registration_resp()->set_rid(rid);
    message.mutable_registration_resp()->set_result(RegisterRoutinesResp::SUCCESS);
    call.outgoing.push_back(message);
  }
  context.triggerResponse();
}

RunningServer::MachineFactory routineMachine(Module& module) {
  auto reader = [&module](IUserContext& context, const RoutinesIotToPlatformMsg& message) {
    // Ids are handled in message order; Close returns at once, so any later ids of the same
    // message are never handled.
    for (std::uint64_t rid : message.registration_req().rids()) {
      if (rid == kHold) {
        std::lock_guard<std::mutex> lock(module.mutex);
        module.held = &context;
        module.changed.notify_all();
      } else if (rid == kClose) {
        queueAnswer(context, module, rid);
        return Result::Close;
      } else if (rid == kThrow) {
        // The status code and text reach the client through Finish, as the close-or-exception test
        // checks.
        throw GrpcServerException(grpc::StatusCode::FAILED_PRECONDITION, "refused");
      } else {
        queueAnswer(context, module, rid);
      }
    }
    return Result::Proceed;
  };
  auto writer = [&module](IUserContext& context, RoutinesPlatformToIotMsg& message) {
    {
      std::lock_guard<std::mutex> lock(module.mutex);
      ++module.writeCalls;
      module.changed.notify_all();
    }
    Call& call = callOf(context, module);
    std::lock_guard<std::mutex> lock(call.mutex);
    if (call.outgoing.empty()) {
      return Result::Idle;
    }
    message = call.outgoing.front();
    call.outgoing.pop_front();
    return Result::Proceed;
  };
  // Both lambdas are copied into the factory and keep a reference to the module, which must
  // outlive the server; module_ is a fixture member, so each test's local server goes first.
  return [reader, writer](AsyncService* service) {
    return StateMachineList{
        new RoutineMachine(service, &AsyncService::RequestRegisterRoutinesStream, reader, writer, "bidi_routine")};
  };
}

void registerRids(ClientStream& stream, std::initializer_list<std::uint64_t> rids) {
  RoutinesIotToPlatformMsg message;
  for (std::uint64_t rid : rids) {
    message.mutable_registration_req()->add_rids(rid);
  }
  // An ASSERT in a void helper only ends the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(stream.Write(message));
}

std::vector<std::uint64_t> readRids(ClientStream& stream, int count) {
  std::vector<std::uint64_t> rids;
  RoutinesPlatformToIotMsg message;
  // Stops early when the stream ends, so fewer than count ids come back; an empty result means no
  // answer arrived before the close.
  for (int i = 0; i < count && stream.Read(&message); ++i) {
    rids.push_back(message.registration_resp().rid());
  }
  return rids;
}

struct OpenCall {
  // Declared before stream, so the stream is destroyed first and never outlives the context it was
  // opened with.
  std::unique_ptr<grpc::ClientContext> context;
  std::unique_ptr<ClientStream> stream;
};

void closeCleanly(ClientStream& stream) {
  // Half-closes the client side, then Finish waits for the server's status, which must be OK.
  stream.WritesDone();
  EXPECT_TRUE(stream.Finish().ok());
}

class BidirectionalStreamingAsyncStateMachineTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }

  static OpenCall open(testing::Stub& stub) {
    OpenCall call{testing::boundedContext(), nullptr};
    call.stream = stub.RegisterRoutinesStream(call.context.get());
    return call;
  }

  // A call whose context the test may use from its own thread while it lasts.
  OpenCall openHeld(testing::Stub& stub) {
    // Returns once the reader has stored this call's context in held; that pointer is usable only
    // while the call lasts.
    OpenCall call = open(stub);
    registerRids(*call.stream, {kHold});
    EXPECT_TRUE(module_.waitUntil([&] { return module_.held != nullptr; }));
    return call;
  }

  Module module_;
};

TEST_F(BidirectionalStreamingAsyncStateMachineTest, QueuedAnswersGoOutInOrderAfterOneWakeUp) {
  RunningServer server(routineMachine(module_));
  auto stub = server.stub();
  auto [context, stream] = open(*stub);
  stream->WaitForInitialMetadata();
  // The completion of the initial metadata asks the writer once; nothing is queued yet.
  ASSERT_TRUE(module_.waitUntil([&] { return module_.writeCalls == 1; }));

  ASSERT_NO_FATAL_FAILURE(registerRids(*stream, {1, 2, 3}));
  EXPECT_EQ(readRids(*stream, 3), (std::vector<std::uint64_t>{1, 2, 3}));
  closeCleanly(*stream);

  ASSERT_TRUE(module_.waitUntil([&] { return module_.callsEnded == 1; }));
  // Three triggers while a wake-up was pending made one: three writes and one idle answer.
  EXPECT_EQ(module_.writeCalls, 5);
}

TEST_F(BidirectionalStreamingAsyncStateMachineTest, AnswersQueuedByAnotherThreadAreWrittenOnTrigger) {
  RunningServer server(routineMachine(module_));
  auto stub = server.stub();
  auto [context, stream] = openHeld(*stub);

  // Answers are queued from the test thread through the held context; two queued before a read
  // still come out in order.
  queueAnswer(*module_.held, module_, 7);
  EXPECT_EQ(readRids(*stream, 1), std::vector<std::uint64_t>{7});
  queueAnswer(*module_.held, module_, 8);
  queueAnswer(*module_.held, module_, 9);
  EXPECT_EQ(readRids(*stream, 2), (std::vector<std::uint64_t>{8, 9}));
  closeCleanly(*stream);
}

TEST_F(BidirectionalStreamingAsyncStateMachineTest, TheReaderEndsTheCallByCloseOrException) {
  RunningServer server(routineMachine(module_));
  auto stub = server.stub();
  struct Case {
    std::uint64_t rid;
    grpc::StatusCode code;
    std::string message;
  };
  for (const Case& c : {Case{kClose, grpc::StatusCode::OK, ""},
                        Case{kThrow, grpc::StatusCode::FAILED_PRECONDITION, "refused"}}) {
    auto [context, stream] = open(*stub);
    ASSERT_NO_FATAL_FAILURE(registerRids(*stream, {c.rid}));
    // The answer queued before Close is never written: the finish comes first.
    EXPECT_TRUE(readRids(*stream, 1).empty()) << c.rid;
    // Close gives OK with no text; the exception's code and text come back unchanged.
    const grpc::Status status = stream->Finish();
    EXPECT_EQ(status.error_code(), c.code) << c.rid;
    EXPECT_EQ(status.error_message(), c.message) << c.rid;
  }
}

TEST_F(BidirectionalStreamingAsyncStateMachineTest, AModuleThatGoesAwayLeavesTheOthersServed) {
  RunningServer server(routineMachine(module_));
  auto stub = server.stub();
  OpenCall leaving = openHeld(*stub);
  OpenCall staying = open(*stub);
  // Cancelling one client ends only its machine; the other call is still served afterwards.
  leaving.context->TryCancel();
  ASSERT_TRUE(module_.waitUntil([&] { return module_.callsEnded == 1; }));

  ASSERT_NO_FATAL_FAILURE(registerRids(*staying.stream, {5}));
  EXPECT_EQ(readRids(*staying.stream, 1), std::vector<std::uint64_t>{5});
  closeCleanly(*staying.stream);
}

TEST_F(BidirectionalStreamingAsyncStateMachineTest, StopCancelsOpenCallsAndEveryMachineDeletesItself) {
  RunningServer server(routineMachine(module_));
  auto stub = server.stub();
  auto [context, stream] = openHeld(*stub);

  // Stopping the server ends the open call with a non-OK status on the client side.
  EXPECT_TRUE(server.server().stop());
  EXPECT_FALSE(stream->Finish().ok());
  // The open call and the machine that waited for the next one.
  EXPECT_EQ(LogCapture::instance().countContaining("AsyncServer: bidi_routine - Deleting 0x"), 2u);
  EXPECT_GE(LogCapture::instance().count("AsyncServer: bidi_routine - initiateShutdown called"), 1u);
  // The registry emptied within the wait, so this line appears once.
  EXPECT_EQ(LogCapture::instance().countContaining("StateMachineManager - No leftovers after "), 1u);
  // Only the open call created a Call; the machine that waited for the next call never served one.
  EXPECT_EQ(module_.callsEnded, 1);
}

}  // namespace
}  // namespace grpc_server_core
