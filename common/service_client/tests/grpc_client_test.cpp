/*
 * Tests GrpcClient's process-wide engine: constructor argument checks, thread caps, an engine
 * lifetime tied to the first and last client, status formatting, and how both kinds of worker
 * survive a machine whose run throws. Threads are counted by the names the workers give
 * themselves, read from /proc/self/task. Because threads name themselves as they start, counts are
 * polled with eventually until they settle. Every client is a local, so each test ends with the
 * engine stopped and the next test starts a fresh one.
 */
#include "common/service_client/grpc_client_core/grpc_client.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <memory>

#include <grpcpp/alarm.h>

#include "common/service_client/tests/test_support.h"

namespace {

using namespace std::chrono_literals;
using grpc_client_core::ClientConfig;
using grpc_client_core::GrpcClient;
using test_support::eventually;
using test_support::fastConfig;
using test_support::LogLines;

// Number of threads of this process with the given name.
int threadsNamed(const std::string& name) {
  int count = 0;
  // Each entry of /proc/self/task is a thread of this process, and its comm file holds the name
  // set with PR_SET_NAME.
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  closedir(dir);
  return count;
}

// A callback that ignores every message, for tests that do not inspect the log.
auto noLog() {
  return [](grpc_client_logging::Verbosity, const std::string&) {};
}

TEST(GrpcClient, ConstructorChecksItsArguments) {
  struct Case {
    std::string endpoint;
    std::uint32_t threads;
    std::uint32_t queues;
    bool callback;
    const char* text;
  };
  // Each case breaks one argument and expects that check's exact message; the cases follow the
  // constructor's check order.
  const Case cases[] = {
      {"", 1, 1, true, "GrpcClient::GrpcClient - gRPC server endpoint cannot be empty!"},
      {"127.0.0.1:1", 0, 1, true, "GrpcClient::GrpcClient - number of threads for gRPC cannot be zero!"},
      {"127.0.0.1:1", 1, 0, true, "GrpcClient::GrpcClient - number of completion queues for gRPC cannot be zero!"},
      {"127.0.0.1:1", 1, 1, false, "GrpcClient::GrpcClient - logging callback has no target!"},
  };
  for (const auto& c : cases) {
    ClientConfig config = fastConfig();
    config.numberOfGrpcThreads = c.threads;
    config.numberOfCompletionQueues = c.queues;
    grpc_client_logging::Callback callback;
    if (c.callback) callback = noLog();
    try {
      // On success the unused client would be built and destroyed at once; only the exception is
      // expected.
      grpc_client_core::makeGrpcClient(c.endpoint, config, callback);
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // Nothing was started: the next client starts the engine with its own callback.
  LogLines log;
  auto client = grpc_client_core::makeGrpcClient("127.0.0.1:1", fastConfig(), log.callback());
  EXPECT_TRUE(log.contains("GrpcClient::run - framework startup"));
  // A single completion-queue thread is expected from fastConfig's settings.
  EXPECT_TRUE(eventually([] { return threadsNamed("grpc_clt_cq") == 1; }));
}

TEST(GrpcClient, ThreadCountsAreCappedAndThreadsEndWithTheLastClient) {
  ClientConfig config = fastConfig();
  // These exceed the caps, so run clamps them to 32 completion-queue threads and 48 user-code
  // threads.
  config.numberOfGrpcThreads = 40;
  config.numberOfCompletionQueues = 40;
  config.numberOfUserCodeThreads = 60;
  {
    auto client = grpc_client_core::makeGrpcClient("127.0.0.1:1", config, noLog());
    // Threads name themselves as they start.
    EXPECT_TRUE(eventually([] { return threadsNamed("grpc_clt_cq") == 32; }));
    EXPECT_TRUE(eventually([] { return threadsNamed("grpc_clt_user") == 48; }));
  }
  // Destroying the only client joined every worker thread, so the counts are zero at once and need
  // no polling.
  EXPECT_EQ(threadsNamed("grpc_clt_cq"), 0);
  EXPECT_EQ(threadsNamed("grpc_clt_user"), 0);

  // The constructor accepts zero user-code threads; the error only appears when schedule is
  // called.
  config.numberOfUserCodeThreads = 0;
  auto client = grpc_client_core::makeGrpcClient("127.0.0.1:1", config, noLog());
  EXPECT_EQ(threadsNamed("grpc_clt_user"), 0);
  test_support::TestMachine machine(*client, fastConfig());
  try {
    client->schedule(&machine);
    ADD_FAILURE() << "schedule without user-code threads succeeded";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "GrpcClient::schedule - number of threads for user code cannot be zero!");
  }
  EXPECT_THROW(client->call(nullptr), std::invalid_argument);
}

TEST(GrpcClient, LaterClientsShareTheRunningEngine) {
  LogLines first, second, third;
  ClientConfig config = fastConfig();
  auto a = grpc_client_core::makeGrpcClient("127.0.0.1:1", config, first.callback());
  // Changed after a has started the engine, so only the fresh engine started later uses 4 threads.
  config.numberOfGrpcThreads = 4;
  {
    auto b = grpc_client_core::makeGrpcClient("127.0.0.1:2", config, second.callback());
    ASSERT_TRUE(eventually([] { return threadsNamed("grpc_clt_cq") == 1; }));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(threadsNamed("grpc_clt_cq"), 1);  // the second configuration is ignored
    a.reset();
    // The engine keeps running for b and still logs to the first callback.
    EXPECT_EQ(threadsNamed("grpc_clt_cq"), 1);
  }
  EXPECT_TRUE(first.contains("GrpcClient::shutdown - framework stopped"));
  // Even b's construction message went to a's callback, because only the engine-starting client's
  // callback is installed.
  EXPECT_FALSE(second.contains("GrpcClient"));

  auto c = grpc_client_core::makeGrpcClient("127.0.0.1:3", config, third.callback());
  EXPECT_TRUE(eventually([] { return threadsNamed("grpc_clt_cq") == 4; }));  // a fresh engine with the new configuration
  EXPECT_TRUE(third.contains("GrpcClient::run - framework startup"));
}

TEST(GrpcClient, StatusToString) {
  auto client = grpc_client_core::makeGrpcClient("127.0.0.1:1", fastConfig(), noLog());
  EXPECT_EQ(client->statusToString(grpc::Status::OK), "");
  EXPECT_EQ(client->statusToString(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down")), "code 14: down");
  // A code outside the enum is printed as its plain integer value.
  EXPECT_EQ(client->statusToString(grpc::Status(static_cast<grpc::StatusCode>(-3), "odd")), "code -3: odd");
}

// A user-code machine that records its steps and throws on the first Resume.
class ThrowingMachine : public grpc_client_user::IUserCodeStateMachine {
 public:
  std::vector<int> steps;
  std::promise<void> stopped;
  void schedule() override {}
  void cancel() override {}
  void cancelAndWait() override {}
  grpc_client_user::State run(grpc_client_user::State state) override {
    // Records each state it receives, so the test can check the exact sequence the worker
    // produced.
    steps.push_back(state);
    if (state == grpc_client_user::Resume) throw std::runtime_error("boom");
    if (state == grpc_client_user::Stop) {
      stopped.set_value();
      return grpc_client_user::Done;
    }
    return grpc_client_user::Resume;
  }
  bool initialize() override { return true; }
  bool resume(bool&) override { return true; }
  void finalize() override {}
  void notifyFinished() override {}
  std::string id() override { return "throwing"; }
  grpc::Status grpcStatus() override { return {}; }
  std::string grpcStatusText() override { return ""; }
  bool isGrpcStatusOk() override { return true; }
};

TEST(GrpcClient, AThrowingStepIsFollowedByStopAndNothingElse) {
  LogLines log;
  auto client = grpc_client_core::makeGrpcClient("127.0.0.1:1", fastConfig(), log.callback());
  ThrowingMachine machine;
  client->schedule(&machine);
  // Stop follows the throw in Resume: the worker calls run(Stop) once and then finishes the
  // machine.
  ASSERT_EQ(machine.stopped.get_future().wait_for(5s), std::future_status::ready);
  std::this_thread::sleep_for(100ms);  // room for a wrong further step
  // Destroying the client joins the user-code thread, so steps is read after the worker has
  // stopped touching it.
  client.reset();
  EXPECT_EQ(machine.steps, (std::vector<int>{grpc_client_user::Initialize, grpc_client_user::Resume,
                                             grpc_client_user::Stop}));
  EXPECT_TRUE(log.contains("GrpcClient::userCodeQueueWorker - exception occured during run"));
}

// A call state machine that posts alarms on its queue; its run throws for the
// first completion.
class AlarmMachine : public grpc_client_core::IAsyncStateMachine,
                     public std::enable_shared_from_this<AlarmMachine> {
 public:
  std::atomic<int> runs{0};
  std::shared_ptr<grpc::CompletionQueue> queue;
  // Two alarms on the machine's queue, each with its own tag holding a shared_ptr to this machine.
  grpc::Alarm first, second;
  void initialize(std::shared_ptr<grpc::Channel>, std::shared_ptr<grpc::CompletionQueue> q, bool) override {
    queue = std::move(q);
    const auto soon = gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_millis(30, GPR_TIMESPAN));
    // Heap tags built as makeTag builds them, so the poller deletes them after running and drops
    // their references.
    first.Set(queue.get(), soon, new grpc_client_core::CompletionTag{1, shared_from_this()});
    second.Set(queue.get(), soon, new grpc_client_core::CompletionTag{2, shared_from_this()});
  }
  void run(int, bool) override {
    // Only the first completion throws; the second run returns normally.
    if (++runs == 1) throw std::runtime_error("first completion");
  }
  std::size_t serviceTypeHash() override { return 0; }
  void cancel(bool) override {}
  bool waitUntilFinished(std::chrono::milliseconds) override { return true; }
};

TEST(GrpcClient, CompletionsKeepTheirMachineAliveAndSurviveAThrowingRun) {
  LogLines log;
  auto client = grpc_client_core::makeGrpcClient("127.0.0.1:1", fastConfig(), log.callback());
  std::weak_ptr<AlarmMachine> watch;
  {
    auto machine = std::make_shared<AlarmMachine>();
    watch = machine;
    client->call(machine);
  }  // the owner lets go before any completion
  // Still alive after the owner's scope ends, because the two pending tags hold references.
  ASSERT_FALSE(watch.expired());
  // Expires only once both tags have been run and deleted, even though the first run threw.
  ASSERT_TRUE(eventually([&] { return watch.expired(); }));  // released with the last tag
  EXPECT_TRUE(log.contains("GrpcClient::completionQueueWorker - exception occured during run"));
}

}  // namespace
