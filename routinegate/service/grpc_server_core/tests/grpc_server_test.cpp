/*
 * Tests GrpcServer's argument checks, its process-wide framework start and stop, how it spreads
 * state machines over completion queues, and its stop and shutdown paths on loopback endpoints.
 * FakeMachines stand in for real machines: they record their queue and the events they receive and
 * stay registered, so their owners delete them after the server has stopped. asyncServer builds an
 * asynchronous server that logs into the shared LogCapture, and most assertions count its lines.
 */
#include "routinegate/service/grpc_server_core/grpc_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <grpcpp/generic/generic_stub.h>

#include "routinegate/service/grpc_server_core/tests/fake_machine.h"
#include "routinegate/service/grpc_server_core/tests/server_fixture.h"

namespace grpc_server_core {
namespace {

using grpc_server_logging::Verbosity;
using testing::FakeMachine;
using testing::LogCapture;
using testing::routinegateConfig;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Pair;

// Builds an asynchronous server for one service whose log lines go to the shared capture; the
// config defaults to the one from the fixture header.
std::unique_ptr<GrpcServer> asyncServer(grpc::Service* service, const std::string& endpoint,
                                        ServerConfig config = routinegateConfig()) {
  return std::make_unique<GrpcServer>(endpoint, std::vector<grpc::Service*>{service}, kAsynchronousMode, config,
                                      LogCapture::instance().function());
}

template <typename F>
std::string invalidArgumentText(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no std::invalid_argument";
}

TEST(GrpcServerTest, ConstructorRefusesBadArgumentsAndLeavesTheFrameworkUntouched) {
  testing::AsyncService service;
  ServerConfig noAsyncThreads = routinegateConfig();
  noAsyncThreads.numberOfAsyncThreads = 0;
  ServerConfig noSyncThreads = routinegateConfig();
  noSyncThreads.numberOfSyncThreads = 0;
  struct Case {
    std::string endpoint;
    std::vector<grpc::Service*> services;
    int mode;
    ServerConfig config;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"", {&service}, kAsynchronousMode, routinegateConfig(),
       "GrpcServer::GrpcServer - gRPC server endpoint cannot be empty!"},
      {"127.0.0.1:1", {}, kAsynchronousMode, routinegateConfig(),
       "GrpcServer::GrpcServer - set of gRPC service objects cannot be empty!"},
      {"127.0.0.1:1", {&service, nullptr}, kAsynchronousMode, routinegateConfig(),
       "GrpcServer::GrpcServer - gRPC service object cannot be null!"},
      {"127.0.0.1:1", {&service}, kAsynchronousMode, noAsyncThreads,
       "GrpcServer::GrpcServer - number of threads for gRPC cannot be zero!"},
      {"127.0.0.1:1", {&service}, kSynchronousMode, noSyncThreads,
       "GrpcServer::GrpcServer - number of threads for gRPC cannot be zero!"},
  };
  // Incremented by any line a refused server logs through its own function.
  int refusedLogs = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(invalidArgumentText([&] {
                // Each case builds a temporary server that must throw before doing anything, and
                // its message must match exactly.
                GrpcServer(c.endpoint, c.services, c.mode, c.config,
                           [&](Verbosity, const std::string&) { ++refusedLogs; });
              }),
              c.text);
  }
  // A refused construction logs nothing at all.
  EXPECT_EQ(refusedLogs, 0);

  // No refused construction counted as the first server: the next one still
  // installs its log function.
  LogCapture::instance().clear();
  // The framework-startup line here shows that this server was the first to start the framework.
  GrpcServer server(edge_testing::freeLoopbackEndpoint(), {&service}, kAsynchronousMode, routinegateConfig(),
                    LogCapture::instance().function());
  EXPECT_EQ(LogCapture::instance().count("GrpcServer::GrpcServer - framework startup"), 1u);
}

TEST(GrpcServerTest, LaterServersLogThroughTheFirstServersFunction) {
  LogCapture::instance().clear();
  testing::AsyncService first, second;
  int secondLogs = 0;
  auto a = asyncServer(&first, edge_testing::freeLoopbackEndpoint());
  {
    // Only the first server's log function is kept: lines from this second server go to the
    // capture, and its own counter stays at zero.
    GrpcServer b(edge_testing::freeLoopbackEndpoint(), {&second}, kAsynchronousMode, routinegateConfig(),
                 [&](Verbosity, const std::string&) { ++secondLogs; });
  }
  EXPECT_EQ(secondLogs, 0);
  EXPECT_EQ(LogCapture::instance().count("GrpcServer::GrpcServer - framework startup"), 1u);
  // Two constructions and only b's destruction, since a is still alive here.
  EXPECT_EQ(LogCapture::instance().count("GrpcServer::GrpcServer - instance construction"), 2u);
  EXPECT_EQ(LogCapture::instance().count("GrpcServer::GrpcServer - instance destruction"), 1u);
  a.reset();
  // The framework stops with its last server, so the stop line appears only once a is destroyed.
  EXPECT_EQ(LogCapture::instance().count("GrpcServer::shutdown - framework stopped"), 1u);
}

TEST(GrpcServerTest, MachinesAreSpreadRoundRobinOverNoMoreQueuesThanMachines) {
  struct Case {
    std::size_t machines;
    std::uint32_t threads;
    std::string line;
  };
  // The queue count is the smaller of machines and threads: five machines on two threads use two
  // queues, one machine on two threads uses one queue and one thread.
  for (const Case& c : {Case{5, 2, "GrpcServer::buildAndStart - running 2 CQ(s) with 2 thread(s) for 5 statemachine(s)"},
                        Case{1, 2, "GrpcServer::buildAndStart - running 1 CQ(s) with 1 thread(s) for 1 statemachine(s)"}}) {
    LogCapture::instance().clear();
    testing::AsyncService service;
    ServerConfig config = routinegateConfig();
    config.numberOfAsyncThreads = c.threads;
    auto server = asyncServer(&service, edge_testing::freeLoopbackEndpoint(), config);
    // The test owns the fakes, since they never delete themselves, while the list is handed over
    // to the server.
    std::vector<std::unique_ptr<FakeMachine>> machines;
    auto list = std::make_unique<StateMachineList>();
    for (std::size_t i = 0; i < c.machines; ++i) {
      machines.push_back(std::make_unique<FakeMachine>());
      list->push_back(machines.back().get());
    }
    server->buildAndStart(std::move(list), false);
    EXPECT_EQ(LogCapture::instance().count(c.line), 1u);
    for (std::size_t i = 0; i < c.machines; ++i) {
      ASSERT_NE(machines[i]->queue, nullptr);
      // Round robin: machine i shares a queue with machine i modulo the thread count, so 0, 2 and
      // 4 share one queue and 1 and 3 the other.
      EXPECT_EQ(machines[i]->queue, machines[i % c.threads]->queue) << "machine " << i;
    }
    if (c.machines > 1) {
      // Neighbouring machines land on different queues, so the spreading is not all onto one
      // queue.
      EXPECT_NE(machines[0]->queue, machines[1]->queue);
    }

    // The fakes never leave the registry: the stop waits its 50 cycles and
    // names each of them, then shuts the queues down all the same.
    EXPECT_TRUE(server->stop());
    EXPECT_EQ(LogCapture::instance().count(std::to_string(c.machines) + " leftovers after 50 cycles"), 1u);
    // One remaining-machine line is logged for each fake still registered.
    EXPECT_EQ(LogCapture::instance().countContaining("StateMachineManager - Remaining sm: "), c.machines);
  }
}

TEST(GrpcServerTest, EventsOfTheIgnoredStateNeverReachAMachine) {
  testing::AsyncService service;
  auto server = asyncServer(&service, edge_testing::freeLoopbackEndpoint());
  FakeMachine machine;
  server->buildAndStart(std::make_unique<StateMachineList>(StateMachineList{&machine}), false);
  // Four alarms go through the machine's queue; the server takes the two Ignored ones out before
  // dispatch.
  machine.post(State::Ignored);
  machine.post(State::ReadDone);
  machine.post(State::Ignored);
  machine.post(State::WriteReady);
  // The first wait lets the two real events arrive; their order is not checked.
  machine.waitForEvents(2);
  // The stop drains the queue: every alarm has been delivered by then.
  server->stop();
  // Read after the stop, this shows that no Ignored event arrived late.
  EXPECT_THAT(machine.waitForEvents(2), ::testing::UnorderedElementsAre(State::ReadDone, State::WriteReady));
}

TEST(GrpcServerTest, BuildAndStartRefusesWrongModeAndBadMachineLists) {
  testing::AsyncService asyncService;
  diagnostic_services::V0::DiagnosticService::Service syncService;
  // Port 1 is never bound, because none of these calls gets as far as starting the server.
  auto async = asyncServer(&asyncService, "127.0.0.1:1");
  GrpcServer sync("127.0.0.1:1", {&syncService}, kSynchronousMode, routinegateConfig(),
                  LogCapture::instance().function());

  // An asynchronous server needs machines and a synchronous one takes none; the wrong overload is
  // a logic error.
  EXPECT_THROW(async->buildAndStart(false), std::logic_error);
  EXPECT_THROW(sync.buildAndStart(std::make_unique<StateMachineList>(StateMachineList{new FakeMachine}), false),
               std::logic_error);

  auto listOf = [](std::vector<IAsyncStateMachine*> machines) {
    return std::make_unique<StateMachineList>(std::move(machines));
  };
  EXPECT_EQ(invalidArgumentText([&] { async->buildAndStart(std::unique_ptr<StateMachineList>(), false); }),
            "GrpcServer::buildAndStart - pointer to state machines cannot be null!");
  EXPECT_EQ(invalidArgumentText([&] { async->buildAndStart(listOf({}), false); }),
            "GrpcServer::buildAndStart - set of state machines cannot be empty!");
  // Machines handed over in a refused list are deleted (the leak check of the
  // sanitizer build sees any that are not).
  EXPECT_EQ(invalidArgumentText([&] { async->buildAndStart(listOf({new FakeMachine, nullptr}), false); }),
            "GrpcServer::buildAndStart - state machine object cannot be null!");

  // The group overload checks every group in turn and refuses the whole call when any group is
  // bad, even after a good one.
  StateMachineList empty, withNull{nullptr}, good{new FakeMachine};
  using Groups = std::vector<StateMachineList*>;
  EXPECT_EQ(invalidArgumentText([&] { async->buildAndStart(Groups{}, false); }),
            "GrpcServer::buildAndStart - state machines group cannot be empty!");
  EXPECT_EQ(invalidArgumentText([&] { async->buildAndStart(Groups{nullptr}, false); }),
            "GrpcServer::buildAndStart - pointer to state machines cannot be null!");
  EXPECT_EQ(invalidArgumentText([&] { async->buildAndStart(Groups{&good, &empty}, false); }),
            "GrpcServer::buildAndStart - set of state machines cannot be empty!");
  // Refilled because machines in a refused call are deleted, which leaves the old pointer
  // dangling.
  good = {new FakeMachine};
  EXPECT_EQ(invalidArgumentText([&] { async->buildAndStart(Groups{&good, &withNull}, false); }),
            "GrpcServer::buildAndStart - state machine object cannot be null!");
}

TEST(GrpcServerTest, ATakenPortFailsTheStartAndStopStillSucceeds) {
  // Holds a listening socket on the port, so the server cannot bind there.
  edge_testing::TakenLoopbackPort taken;
  testing::AsyncService service;
  auto server = asyncServer(&service, taken.endpoint());
  try {
    server->buildAndStart(std::make_unique<StateMachineList>(StateMachineList{new FakeMachine}), false);
    ADD_FAILURE() << "started on a taken port";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "GrpcServer::buildAndStart - could not create a running gRPC server!");
  }
  // Stop still succeeds after a start that failed.
  EXPECT_TRUE(server->stop());
}

TEST(GrpcServerTest, StopIsIdempotentAndWaitsForThreadsThatNeverStarted) {
  testing::AsyncService service;
  auto server = asyncServer(&service, edge_testing::freeLoopbackEndpoint());
  const auto begin = std::chrono::steady_clock::now();
  // Even on a server that was never started, prepareStop spends at least 50 ms, as the timing
  // check below requires.
  EXPECT_TRUE(server->prepareStop());
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(50));
  EXPECT_TRUE(server->stop());

  FakeMachine machine;
  // The assignment destroys the first server before the second is built.
  server = asyncServer(&service, edge_testing::freeLoopbackEndpoint());
  server->buildAndStart(std::make_unique<StateMachineList>(StateMachineList{&machine}), false);
  LogCapture::instance().clear();
  // A second start on a running server changes nothing and says nothing; the
  // machines it was handed are deleted.
  server->buildAndStart(std::make_unique<StateMachineList>(StateMachineList{new FakeMachine}), false);
  EXPECT_TRUE(LogCapture::instance().lines().empty());
  EXPECT_TRUE(server->stop());
  // A second stop is harmless and still reports success.
  EXPECT_TRUE(server->stop());
}

TEST(GrpcServerTest, ShutdownStopsEveryServerOfTheProcess) {
  testing::AsyncService first, second;
  // Declared before the servers, so the fakes, which stay registered, are destroyed after both
  // servers.
  FakeMachine a, b;
  auto one = asyncServer(&first, edge_testing::freeLoopbackEndpoint());
  auto two = asyncServer(&second, edge_testing::freeLoopbackEndpoint());
  one->buildAndStart(std::make_unique<StateMachineList>(StateMachineList{&a}), false);
  two->buildAndStart(std::make_unique<StateMachineList>(StateMachineList{&b}), false);
  LogCapture::instance().clear();
  // The static shutdown stops each running server of the process, then the framework once.
  EXPECT_TRUE(GrpcServer::shutdown());
  EXPECT_EQ(LogCapture::instance().count("GrpcServer::stop - gRPC server stopped"), 2u);
  EXPECT_EQ(LogCapture::instance().count("GrpcServer::shutdown - framework stopped"), 1u);
}

TEST(GrpcServerTest, UndefinedMethodsAreAnsweredUnimplemented) {
  // An asynchronous server with no machine for a path, and a synchronous one
  // with the generated default handlers.
  // gRPC's synchronous server takes more than one thread from the quota to
  // serve a call.
  diagnostic_services::V0::DiagnosticService::Service plain;
  ServerConfig syncConfig = routinegateConfig();
  syncConfig.numberOfSyncThreads = 4;
  const std::string syncEndpoint = edge_testing::freeLoopbackEndpoint();
  GrpcServer sync(syncEndpoint, {&plain}, kSynchronousMode, syncConfig, LogCapture::instance().function());
  sync.buildAndStart(false);
  testing::AsyncService service;
  const std::string asyncEndpoint = edge_testing::freeLoopbackEndpoint();
  auto async = asyncServer(&service, asyncEndpoint);
  FakeMachine machine;
  async->buildAndStart(std::make_unique<StateMachineList>(StateMachineList{&machine}), false);

  // Sends an empty raw message to any path through a generic stub; the promise turns the callback
  // into a blocking call, so the locals the callback uses outlive it.
  auto call = [](const std::string& endpoint, const std::string& path) {
    grpc::GenericStub stub(grpc::CreateChannel(endpoint, grpc::InsecureChannelCredentials()));
    auto context = testing::boundedContext();
    grpc::Slice empty("");
    grpc::ByteBuffer request(&empty, 1), response;
    std::promise<grpc::Status> done;
    stub.UnaryCall(context.get(), path, grpc::StubOptions(), &request, &response,
                   [&](grpc::Status status) { done.set_value(status); });
    return done.get_future().get();
  };
  // The asynchronous server has no machine for this method, and the call is answered
  // UNIMPLEMENTED.
  const grpc::Status unknown = call(asyncEndpoint, "/diagnostic_services.V0.DiagnosticService/NoSuchMethod");
  EXPECT_EQ(unknown.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The generated default handler of the synchronous service answers UNIMPLEMENTED with an empty
  // message.
  const grpc::Status coding = call(syncEndpoint, "/diagnostic_services.V0.DiagnosticService/RequestCoding");
  EXPECT_EQ(coding.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(coding.error_message(), "");
  // Both servers are stopped before their fake machine and services leave scope.
  async->stop();
  sync.stop();
}

}  // namespace
}  // namespace grpc_server_core
