/*
 * Runs one process-wide engine shared by every GrpcClient: the first constructed client creates
 * the completion queues, the threads that poll them, and the user-code queues with one thread
 * each, and the last destroyed client shuts all of them down. call gives a state machine the
 * client's channel and a completion queue picked round robin; after that, a polling thread runs
 * the machine for each tag it takes from that queue. schedule puts a user-code machine on a
 * user-code queue picked round robin, and that queue's thread keeps running the machine, requeuing
 * each returned state until Done. All logging goes through the callback of the client that started
 * the engine.
 */
#include "common/service_client/grpc_client_core/grpc_client.h"

#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <grpc/support/time.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace grpc_client_core {
namespace {

using grpc_client_logging::Verbosity;

// Upper limits applied in run; larger config values are clamped, so 40 completion queues become
// 32.
constexpr std::uint32_t kMaxCompletionQueues = 32;
constexpr std::uint32_t kMaxGrpcThreads = 32;
constexpr std::uint32_t kMaxUserCodeThreads = 48;

// The process-wide engine. Its vectors are written only by run and shutdown,
// which run on the thread that creates the first or destroys the last client.
struct Engine {
  // Count of live clients: the step from 0 to 1 starts the engine and the step from 1 to 0 stops
  // it.
  std::atomic<std::size_t> instanceCount{0};
  std::mutex callbackLock;
  // Held by shared_ptr so logEvent can copy it under the lock and call it outside, and a
  // concurrent setCallback cannot destroy it during a call.
  std::shared_ptr<const grpc_client_logging::Callback> callback;
  std::vector<std::shared_ptr<grpc::CompletionQueue>> completionQueues;
  std::vector<std::thread> completionQueueThreads;
  std::vector<std::shared_ptr<GrpcClient::UserCodeQueue>> userCodeQueues;
  std::vector<std::thread> userCodeThreads;
  // Round-robin counters for call and schedule; shutdown resets them to zero.
  std::atomic<std::size_t> queueCounter{0};
  std::atomic<std::size_t> userCodeCounter{0};
  // User-code machines scheduled but not yet ended; when this count drops to zero, a pending
  // cancelAll is cleared.
  std::atomic<std::size_t> activeCount{0};
  // Set while shutdown joins the threads. Through isShutdownInProgress, they make call and
  // schedule throw in the meantime.
  std::atomic<bool> userShutdown{false};
  std::atomic<bool> queueShutdown{false};
  // Set by cancelAllUserCodeStateMachines and read through isCancellationInProgress; cleared when
  // the last active user-code machine ends or at shutdown.
  std::atomic<bool> cancelAll{false};
};

Engine& engine() {
  // A function-local static, so the engine is built on first use.
  static Engine instance;
  return instance;
}

void setCallback(grpc_client_logging::Callback callback) {
  // An empty callback is stored as nullptr, which makes logEvent skip the call. The shared_ptr is
  // built before the lock is taken.
  auto shared = callback ? std::make_shared<const grpc_client_logging::Callback>(std::move(callback)) : nullptr;
  std::lock_guard lock(engine().callbackLock);
  engine().callback = std::move(shared);
}

void nameThisThread(const char* name) { ::prctl(PR_SET_NAME, name, 0, 0, 0); }

}  // namespace

void logEvent(Verbosity verbosity, const std::string& text) {
  std::shared_ptr<const grpc_client_logging::Callback> callback;
  {
    std::lock_guard lock(engine().callbackLock);
    callback = engine().callback;
  }
  // The callback runs outside the lock, so it may log again, or be replaced, without deadlock.
  if (callback) (*callback)(verbosity, text);
}

std::unique_ptr<IGrpcClient> makeGrpcClient(const std::string& endpoint, const ClientConfig& config,
                                            grpc_client_logging::Callback callback) {
  return std::make_unique<GrpcClient>(endpoint, config, std::move(callback));
}

GrpcClient::GrpcClient(const std::string& endpoint, const ClientConfig& config,
                       grpc_client_logging::Callback callback) {
  if (endpoint.empty()) {
    throw std::invalid_argument("GrpcClient::GrpcClient - gRPC server endpoint cannot be empty!");
  }
  if (config.numberOfGrpcThreads == 0) {
    throw std::invalid_argument("GrpcClient::GrpcClient - number of threads for gRPC cannot be zero!");
  }
  if (config.numberOfCompletionQueues == 0) {
    throw std::invalid_argument("GrpcClient::GrpcClient - number of completion queues for gRPC cannot be zero!");
  }
  // Checked on every client, although only the first client's callback is installed.
  if (!callback) {
    throw std::invalid_argument("GrpcClient::GrpcClient - logging callback has no target!");
  }

  // Channel options apply to each client's own channel, unlike the thread and queue counts, which
  // only the engine-starting client applies.
  grpc::ChannelArguments args;
  args.SetInt("grpc.max_send_message_length", config.maxSendMessageLength);
  args.SetInt("grpc.max_receive_message_length", config.maxReceiveMessageLength);
  args.SetInt("grpc.enable_retries", config.enableRetries ? 1 : 0);
  args.SetInt("grpc.keepalive_time_ms", config.keepaliveTimeMs);
  args.SetInt("grpc.keepalive_timeout_ms", config.keepaliveTimeoutMs);
  args.SetInt("grpc.keepalive_permit_without_calls", config.keepalivePermitWithoutCalls ? 1 : 0);
  args.SetInt("grpc.http2.max_ping_strikes", config.maxPingStrikes);
  args.SetInt("grpc.http2.max_pings_without_data", config.maxPingsWithoutData);
  args.SetInt("grpc.initial_reconnect_backoff_ms", config.initialReconnectBackoffMs);
  args.SetInt("grpc.min_reconnect_backoff_ms", config.minReconnectBackoffMs);
  args.SetInt("grpc.max_reconnect_backoff_ms", config.maxReconnectBackoffMs);
  channel_ = grpc::CreateCustomChannel(endpoint, grpc::InsecureChannelCredentials(), args);

  // Post-increment: only the client that finds the count at zero installs its callback and starts
  // the engine, and later clients' callbacks and thread settings are dropped. The argument checks
  // throw before the count changes, so a failed construction leaves no engine behind.
  if (engine().instanceCount++ == 0) {
    setCallback(std::move(callback));
    run(config);
  }
  logEvent(Verbosity::Debug, "GrpcClient::GrpcClient - instance construction");
}

GrpcClient::~GrpcClient() {
  logEvent(Verbosity::Debug, "GrpcClient::GrpcClient - instance destruction");
  // Pre-decrement: only the last client stops the engine. The callback is cleared after shutdown,
  // so shutdown's own messages still reach it.
  if (--engine().instanceCount == 0) {
    shutdown();
    setCallback(nullptr);
  }
  channel_.reset();
}

void GrpcClient::call(std::shared_ptr<IAsyncStateMachine> machine) {
  std::lock_guard lock(instanceLock_);
  if (!machine) {
    throw std::invalid_argument("GrpcClient::call - pointer to state machine cannot be null!");
  }
  if (isShutdownInProgress()) {
    throw std::logic_error("GrpcClient::call - cannot call gRPC service while gRPC client performs shutdown!");
  }
  // GetState(true) asks an idle channel to start connecting.
  channel_->GetState(true);
  auto& queues = engine().completionQueues;
  // The constructor requires at least one queue, so the modulo never divides by zero; with 3
  // queues, counter values 0, 1, 2, 3 pick queues 0, 1, 2, 0.
  auto queue = queues[engine().queueCounter++ % queues.size()];
  // With start=true the machine begins on this thread; initialize throws logic_error if the
  // machine has been used before.
  machine->initialize(channel_, queue, true);
}

void GrpcClient::schedule(grpc_client_user::IUserCodeStateMachine* machine) {
  std::lock_guard lock(instanceLock_);
  if (isShutdownInProgress()) {
    throw std::logic_error("GrpcClient::schedule - cannot schedule new work while gRPC client performs shutdown!");
  }
  auto& queues = engine().userCodeQueues;
  // The constructor accepts zero user-code threads, so this case is only caught here.
  if (queues.empty()) {
    throw std::logic_error("GrpcClient::schedule - number of threads for user code cannot be zero!");
  }
  // Counted before produce, so the worker cannot finish this machine, and bring the count to zero,
  // before it is counted.
  ++engine().activeCount;
  queues[engine().userCodeCounter++ % queues.size()]->produce({grpc_client_user::Initialize, machine});
}

std::string GrpcClient::statusToString(const grpc::Status& status) {
  // OK gives an empty string; UNAVAILABLE with the message "down" gives "code 14: down".
  if (status.ok()) return "";
  return "code " + std::to_string(static_cast<int>(status.error_code())) + ": " + status.error_message();
}

void GrpcClient::run(const ClientConfig& config) {
  logEvent(Verbosity::Debug, "GrpcClient::run - framework startup");
  Engine& e = engine();
  const std::uint32_t queueCount = std::min(config.numberOfCompletionQueues, kMaxCompletionQueues);
  for (std::uint32_t i = 0; i < queueCount; ++i) {
    e.completionQueues.push_back(std::make_shared<grpc::CompletionQueue>());
  }
  const std::uint32_t threadCount = std::min(config.numberOfGrpcThreads, kMaxGrpcThreads);
  // The queues that each completion-queue thread polls.
  std::vector<std::vector<std::shared_ptr<grpc::CompletionQueue>>> queueLists(threadCount);
  // With 2 queues and 4 threads, the threads poll queues 0, 1, 0, 1. With 5 queues and 2 threads,
  // thread 0 polls queues 0, 2, 4 and thread 1 polls 1, 3, so every queue has at least one poller.
  if (queueCount <= threadCount) {
    // Threads share queues when there are fewer queues than threads.
    for (std::uint32_t i = 0; i < threadCount; ++i) queueLists[i].push_back(e.completionQueues[i % queueCount]);
  } else {
    for (std::uint32_t i = 0; i < queueCount; ++i) queueLists[i % threadCount].push_back(e.completionQueues[i]);
  }
  const Wait queueWait(static_cast<double>(config.completionQueueWait));
  for (std::uint32_t i = 0; i < threadCount; ++i) {
    e.completionQueueThreads.emplace_back(&GrpcClient::completionQueueWorker, std::move(queueLists[i]), queueWait);
  }
  const Wait userWait(static_cast<double>(config.userCodeQueueWait));
  // With zero user-code threads the user-code vectors stay empty, which makes schedule throw.
  for (std::uint32_t i = 0; i < std::min(config.numberOfUserCodeThreads, kMaxUserCodeThreads); ++i) {
    auto queue = std::make_shared<UserCodeQueue>();
    e.userCodeQueues.push_back(queue);
    e.userCodeThreads.emplace_back(&GrpcClient::userCodeQueueWorker, queue, userWait);
  }
}

bool GrpcClient::shutdown() {
  Engine& e = engine();
  bool result = true;
  // User-code threads stop first. Each worker sees userShutdown, gives queued machines Stop, and
  // closes its queue on a timeout. The completion-queue threads are still running during this
  // phase.
  if (!e.userCodeThreads.empty()) {
    e.userShutdown = true;
    try {
      for (auto& thread : e.userCodeThreads) thread.join();
      e.userCodeThreads.clear();
      e.userCodeQueues.clear();
    } catch (...) {
      logEvent(Verbosity::Error, "GrpcClient::shutdown - exception occured during user thread pool shutdown");
      result = false;
    }
  }
  try {
    // Shutdown makes AsyncNext report SHUTDOWN once a queue is drained; that is how each poller
    // drops its queues and, with none left, ends.
    for (auto& queue : e.completionQueues) queue->Shutdown();
  } catch (...) {
    logEvent(Verbosity::Error, "GrpcClient::shutdown - exception occured during completion queues shutdown");
    result = false;
  }
  if (!e.completionQueueThreads.empty()) {
    // The pollers end on the SHUTDOWN status, not on this flag; the flag only feeds
    // isShutdownInProgress.
    e.queueShutdown = true;
    try {
      for (auto& thread : e.completionQueueThreads) thread.join();
    } catch (...) {
      logEvent(Verbosity::Error, "GrpcClient::shutdown - exception occured during gRPC thread pool shutdown");
      result = false;
    }
    e.completionQueueThreads.clear();
  }
  e.completionQueues.clear();
  logEvent(Verbosity::Debug, "GrpcClient::shutdown - framework stopped");
  e.queueCounter = 0;
  e.userCodeCounter = 0;
  // No machine can be active any more; a cancellation asked of this engine
  // must not stop the machines of a later one.
  e.cancelAll = false;
  // Cleared last, so a client created afterwards starts a fresh engine and can call and schedule
  // again.
  e.userShutdown = false;
  e.queueShutdown = false;
  return result;
}

void GrpcClient::cancelAllUserCodeStateMachines() {
  // Only sets the flag; machines observe it through isCancellationInProgress, and it clears once
  // the active count returns to zero.
  engine().cancelAll = true;
  logEvent(Verbosity::Debug, "GrpcClient::cancelAllUserCodeStateMachines - cancellation initiated");
}

bool GrpcClient::isShutdownInProgress() { return engine().userShutdown || engine().queueShutdown; }

bool GrpcClient::isCancellationInProgress() { return engine().cancelAll; }

void GrpcClient::completionQueueWorker(std::vector<std::shared_ptr<grpc::CompletionQueue>> queues, Wait wait) {
  nameThisThread("grpc_clt_cq");
  const auto pollWait = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
  std::size_t index = 0;
  // The thread ends only when every queue it polls has reported SHUTDOWN and been removed.
  while (!queues.empty()) {
    // Wraps after an erase or at the end of the list, so the thread polls its queues in turn, one
    // poll each.
    if (index >= queues.size()) index = 0;
    void* tag = nullptr;
    bool ok = false;
    // A deadline on the monotonic clock: a step of the wall clock cannot stretch the poll.
    const gpr_timespec deadline =
        gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_millis(pollWait.count(), GPR_TIMESPAN));
    const auto status = queues[index]->AsyncNext(&tag, &ok, deadline);
    // After the erase, index already points at the next queue, so continue skips the increment.
    if (status == grpc::CompletionQueue::SHUTDOWN) {
      queues.erase(queues.begin() + static_cast<std::ptrdiff_t>(index));
      continue;
    }
    if (status == grpc::CompletionQueue::GOT_EVENT) {
      // Every tag on these queues must be a heap-allocated CompletionTag. Deleting it after the
      // run drops its reference to the machine, which can destroy the machine.
      auto* completion = static_cast<CompletionTag*>(tag);
      if (completion->machine) {
        try {
          // Exceptions are logged and swallowed, so one machine's failure does not stop the poller
          // serving others.
          completion->machine->run(completion->event, ok);
        } catch (...) {
          logEvent(Verbosity::Error, "GrpcClient::completionQueueWorker - exception occured during run");
        }
      }
      delete completion;
    }
    // A timeout also moves on to the next queue.
    ++index;
  }
}

void GrpcClient::finishUserCodeMachine() {
  // When the last active machine ends, a pending cancel-all is cleared, so machines scheduled
  // later run normally.
  if (--engine().activeCount == 0) engine().cancelAll = false;
}

void GrpcClient::userCodeQueueWorker(std::shared_ptr<UserCodeQueue> queue, Wait wait) {
  nameThisThread("grpc_clt_user");
  for (;;) {
    // If consume leaves the item untouched, the Done default makes the check below skip it.
    WorkItem item{grpc_client_user::Done, nullptr};
    const auto result = queue->consume(&item, nullptr, wait.count());
    if (result == producer_consumer::Result::Finished) break;
    if (result == producer_consumer::Result::Failure) {
      // A timeout during shutdown closes the queue to producers, so that later consume calls can
      // report Finished and end the loop.
      if (engine().userShutdown) queue->finishProducing();
      continue;
    }
    auto* machine = item.second;
    if (machine == nullptr || item.first == grpc_client_user::Done) continue;
    // During shutdown every step is replaced by Stop, so queued machines are told to stop instead
    // of continuing.
    const auto step = engine().userShutdown ? grpc_client_user::Stop : item.first;
    try {
      const auto next = machine->run(step);
      // A state other than Done requeues the machine on the same queue, so its steps stay on this
      // thread, interleaved with the other machines queued here.
      if (next != grpc_client_user::Done) {
        queue->produce({next, machine});
        continue;
      }
    } catch (...) {
      // After a throwing step the machine gets one Stop call, whose exceptions are ignored, and is
      // then finished; its Stop result is not requeued.
      try {
        machine->run(grpc_client_user::Stop);
      } catch (...) {
      }
      logEvent(Verbosity::Error, "GrpcClient::userCodeQueueWorker - exception occured during run");
    }
    // Reached once per scheduled machine, after Done or after an exception, balancing the
    // increment in schedule.
    finishUserCodeMachine();
  }
}

}  // namespace grpc_client_core
