/*
 * Runs a gRPC server on one endpoint in one of two modes. In synchronous mode gRPC serves the
 * calls itself. In asynchronous mode, call state machines are spread over completion queues, each
 * drained by one worker thread. The constructor checks its arguments, configures the builder and
 * adds the object to a process-wide stop list; buildAndStart builds the server and, in
 * asynchronous mode, hands the machines to their queues and starts the workers. Stopping runs in
 * order: prepareStop shuts the server down while cancelling registered machines, then stop waits
 * for machines to unregister, shuts the queues down and joins the threads.
 */
#include "routinegate/service/grpc_server_core/grpc_server.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/resource_quota.h>
#include <grpcpp/security/server_credentials.h>

#include "routinegate/service/grpc_server_core/listen_port.h"

namespace grpc_server_core {

using grpc_server_logging::Verbosity;

namespace {

// Caps both the worker threads and the completion queues; a configured 200 becomes 128.
constexpr std::uint32_t kMaxThreads = 128;

// owner is set to null when the object is destroyed, so shutdown skips that entry's stop.
struct StopEntry {
  GrpcServer* owner;
  std::function<bool()> stop;
};

// Process-wide state of the framework.
std::atomic<std::size_t> instanceCount{0};
// Recursive because the destructor holds it while calling shutdown, which locks it again.
std::recursive_mutex frameworkMutex;
std::vector<StopEntry> stopList;

// Deletes machines that were handed over but never started; deleting a null entry does nothing.
void deleteAll(const StateMachineList& machines) {
  for (IAsyncStateMachine* machine : machines) {
    delete machine;
  }
}

}  // namespace

GrpcServer::GrpcServer(const std::string& endpoint, std::vector<grpc::Service*> services, int mode,
                       const ServerConfig& config, grpc_server_logging::LogFunction logFunction)
    : endpoint_(endpoint), asynchronous_(mode == kAsynchronousMode), services_(std::move(services)) {
  // All checks come before any registration, so a throwing constructor leaves no stop-list entry
  // behind.
  if (endpoint.empty()) {
    throw std::invalid_argument("GrpcServer::GrpcServer - gRPC server endpoint cannot be empty!");
  }
  if (services_.empty()) {
    throw std::invalid_argument("GrpcServer::GrpcServer - set of gRPC service objects cannot be empty!");
  }
  if (std::find(services_.begin(), services_.end(), nullptr) != services_.end()) {
    throw std::invalid_argument("GrpcServer::GrpcServer - gRPC service object cannot be null!");
  }
  const std::uint32_t configured = asynchronous_ ? config.numberOfAsyncThreads : config.numberOfSyncThreads;
  if (configured == 0) {
    throw std::invalid_argument("GrpcServer::GrpcServer - number of threads for gRPC cannot be zero!");
  }
  threadCount_ = std::min(configured, kMaxThreads);

  // This gRPC setting is process-wide and applies to every server built after it, not only this
  // one.
  grpc::EnableDefaultHealthCheckService(config.enableDefaultHealthCheckService);

  grpc::ResourceQuota quota;
  quota.Resize(config.resourceQuotaBytes);
  quota.SetMaxThreads(static_cast<int>(threadCount_));
  builder_.SetResourceQuota(quota);
  builder_.SetMaxReceiveMessageSize(config.maxReceiveMessageLength);
  builder_.SetMaxSendMessageSize(config.maxSendMessageLength);
  builder_.AddChannelArgument("grpc.max_concurrent_streams", config.maxConcurrentStreams);
  builder_.AddChannelArgument("grpc.enable_retries", config.enableRetries ? 1 : 0);
  builder_.AddChannelArgument("grpc.keepalive_time_ms", config.keepaliveTimeMs);
  builder_.AddChannelArgument("grpc.keepalive_timeout_ms", config.keepaliveTimeoutMs);
  builder_.AddChannelArgument("grpc.keepalive_permit_without_calls", config.keepalivePermitWithoutCalls ? 1 : 0);
  builder_.AddChannelArgument("grpc.http2.max_ping_strikes", config.maxPingStrikes);
  builder_.AddChannelArgument("grpc.http2.max_pings_without_data", config.maxPingsWithoutData);
  builder_.AddChannelArgument("grpc.http2.min_time_between_pings_ms", config.minTimeBetweenPingsMs);
  builder_.AddChannelArgument("grpc.http2.min_ping_interval_without_data_ms", config.minPingIntervalWithoutDataMs);
  builder_.AddListeningPort(endpoint, grpc::InsecureServerCredentials());
  for (grpc::Service* service : services_) {
    builder_.RegisterService(service);
  }

  std::lock_guard<std::recursive_mutex> lock(frameworkMutex);
  stopList.push_back({this, [this] { return stop(); }});
  // Only the first instance installs its log function; those passed to later constructors are
  // dropped while the count stays above zero.
  if (instanceCount++ == 0) {
    internal::setLogFunction(std::move(logFunction));
    internal::log(Verbosity::Debug, "GrpcServer::GrpcServer - framework startup");
  }
  internal::log(Verbosity::Debug, "GrpcServer::GrpcServer - instance construction");
}

GrpcServer::~GrpcServer() {
  internal::log(Verbosity::Debug, "GrpcServer::GrpcServer - instance destruction");
  // Clearing the owner first keeps shutdown, called below or through another object, from calling
  // stop on this object a second time.
  std::lock_guard<std::recursive_mutex> lock(frameworkMutex);
  for (StopEntry& entry : stopList) {
    if (entry.owner == this) {
      entry.owner = nullptr;
    }
  }
  stop();
  // The last instance also stops any objects still listed and resets logging to nothing.
  if (--instanceCount == 0) {
    shutdown();
    internal::setLogFunction(nullptr);
  }
}

void GrpcServer::buildAndStart(bool wait) {
  if (asynchronous_) {
    throw std::logic_error("GrpcServer::buildAndStart - method cannot be used for asynchronous mode!");
  }
  if (server_) {
    return;
  }
  server_ = buildServer();
  if (!server_) {
    throw std::runtime_error("GrpcServer::buildAndStart - could not create a running gRPC server!");
  }
  if (wait) {
    // Blocks until the server is shut down, for example by stop on another thread.
    server_->Wait();
  }
}

void GrpcServer::buildAndStart(std::unique_ptr<StateMachineList> stateMachines, bool wait) {
  if (!asynchronous_) {
    // Machines are owned once passed in, so every refusal that has machines deletes them.
    if (stateMachines) {
      deleteAll(*stateMachines);
    }
    throw std::logic_error("GrpcServer::buildAndStart - method cannot be used for synchronous mode!");
  }
  if (!stateMachines) {
    throw std::invalid_argument("GrpcServer::buildAndStart - pointer to state machines cannot be null!");
  }
  if (stateMachines->empty()) {
    throw std::invalid_argument("GrpcServer::buildAndStart - set of state machines cannot be empty!");
  }
  if (std::find(stateMachines->begin(), stateMachines->end(), nullptr) != stateMachines->end()) {
    deleteAll(*stateMachines);
    throw std::invalid_argument("GrpcServer::buildAndStart - state machine object cannot be null!");
  }
  // A running server starts no further machines; the new ones are deleted instead.
  if (server_) {
    deleteAll(*stateMachines);
    return;
  }
  startMachines(*stateMachines, wait);
}

void GrpcServer::buildAndStart(const std::vector<StateMachineList*>& groups, bool wait) {
  // Groups are flattened first so that refuse can delete every handed-over machine, whichever
  // check fails.
  auto all = std::make_unique<StateMachineList>();
  for (StateMachineList* group : groups) {
    if (group) {
      all->insert(all->end(), group->begin(), group->end());
    }
  }
  // Deletes every machine and throws the exception it was given; it never returns.
  auto refuse = [&](auto exception) {
    deleteAll(*all);
    throw exception;
  };
  if (!asynchronous_) {
    refuse(std::logic_error("GrpcServer::buildAndStart - method cannot be used for synchronous mode!"));
  }
  if (groups.empty()) {
    refuse(std::invalid_argument("GrpcServer::buildAndStart - state machines group cannot be empty!"));
  }
  for (StateMachineList* group : groups) {
    if (!group) {
      refuse(std::invalid_argument("GrpcServer::buildAndStart - pointer to state machines cannot be null!"));
    }
    if (group->empty()) {
      refuse(std::invalid_argument("GrpcServer::buildAndStart - set of state machines cannot be empty!"));
    }
    if (std::find(group->begin(), group->end(), nullptr) != group->end()) {
      refuse(std::invalid_argument("GrpcServer::buildAndStart - state machine object cannot be null!"));
    }
  }
  buildAndStart(std::move(all), wait);
}

void GrpcServer::startMachines(StateMachineList& machines, bool wait) {
  // One queue per thread, but never more queues than machines: 4 threads and 10 machines give 4
  // queues holding 3, 3, 2 and 2 machines; 4 threads and 2 machines give 2 queues.
  const std::size_t queueCount = std::min<std::size_t>(threadCount_, machines.size());
  for (std::size_t i = 0; i < queueCount; ++i) {
    // Queues must be added to the builder before it builds the server.
    completionQueues_.push_back(builder_.AddCompletionQueue(true));
    queueLists_.emplace_back();
  }
  for (std::size_t j = 0; j < machines.size(); ++j) {
    queueLists_[j % queueCount].push_back(machines[j]);
  }
  server_ = buildServer();
  if (!server_) {
    // The queues exist already, so they are drained and the machines deleted before throwing.
    discardQueues();
    deleteAll(machines);
    throw std::runtime_error("GrpcServer::buildAndStart - could not create a running gRPC server!");
  }
  for (std::size_t i = 0; i < queueCount; ++i) {
    grpc::ServerCompletionQueue* queue = completionQueues_[i].get();
    for (IAsyncStateMachine* machine : queueLists_[i]) {
      // Through these callbacks each machine adds itself to registry_ and removes itself from it,
      // which is how stopping finds the calls still open.
      machine->initialize(
          queue, true, [this](IAsyncStateMachine* m) { registry_.registerStateMachine(m); },
          [this](IAsyncStateMachine* m) { registry_.removeStateMachine(m); });
    }
    threads_.emplace_back(&GrpcServer::completionQueueWorker, queue);
  }
  internal::log(Verbosity::Info, "GrpcServer::buildAndStart - running " + std::to_string(queueCount) +
                                     " CQ(s) with " + std::to_string(threads_.size()) + " thread(s) for " +
                                     std::to_string(machines.size()) + " statemachine(s)");
  // A worker returns only after stop shuts its queue down, so waiting blocks until then.
  if (wait) {
    for (std::thread& thread : threads_) {
      thread.join();
    }
  }
}

// None, with a line naming the endpoint, when the server cannot listen there.
std::unique_ptr<grpc::Server> GrpcServer::buildServer() {
  // For example, "localhost:0" and "localhost:http" are refused here, while "unix:/tmp/s" passes.
  if (!hasUsablePort(endpoint_)) {
    internal::log(Verbosity::Error, "GrpcServer::buildAndStart - cannot listen on " + endpoint_ +
                                        ": the port is not a number from 1 to 65535");
    return nullptr;
  }
  std::unique_ptr<grpc::Server> server = builder_.BuildAndStart();
  if (!server) {
    internal::log(Verbosity::Error, "GrpcServer::buildAndStart - cannot listen on " + endpoint_);
  }
  return server;
}

// Queues that never got a server or a thread: shut them down and drain them
// here, as gRPC requires before a queue is destroyed.
void GrpcServer::discardQueues() {
  for (auto& queue : completionQueues_) {
    queue->Shutdown();
    void* tag = nullptr;
    bool ok = false;
    // Next returns false only once the queue is shut down and empty, so this discards every
    // pending event.
    while (queue->Next(&tag, &ok)) {
    }
  }
  completionQueues_.clear();
  queueLists_.clear();
}

bool GrpcServer::prepareStop() {
  internal::log(Verbosity::Debug, "GrpcServer::prepareStop - gRPC server preparing stop");
  if (asynchronous_) {
    // Waits at most five pauses of 10 ms for the worker count to reach threadCount_.
    for (int i = 0; i < 5 && threads_.size() != threadCount_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool ok = true;
  // stopPrepared_ makes a second call skip the shutdown and return true.
  if (server_ && !stopPrepared_) {
    // Server::Shutdown blocks until the open calls end, so it runs on its own thread while this
    // one keeps cancelling machines.
    std::future<bool> task = std::async(std::launch::async, [this] {
      try {
        internal::log(Verbosity::Info, "GrpcServer::prepareStop - Call gRPC server.shutdown");
        server_->Shutdown();
        internal::log(Verbosity::Info, "GrpcServer::prepareStop - gRPC server.shutdown done");
        return true;
      } catch (...) {
        internal::log(Verbosity::Error, "GrpcServer::prepareStop - exception occured during gRPC server shutdown");
        return false;
      }
    });
    stopPrepared_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ok = waitForShutdownTask(task);
  }
  internal::log(Verbosity::Debug, "GrpcServer::prepareStop - gRPC server stop prepared");
  return ok;
}

// The shutdown of the gRPC server returns only when every call in progress has
// ended. A call accepted just before the shutdown began may not have been active
// yet when the machines were first asked to cancel, so the request is repeated
// until the shutdown is through; otherwise one open stream would hold it forever.
bool GrpcServer::waitForShutdownTask(std::future<bool>& task) {
  do {
    registry_.initiateShutdownAll();
  } while (task.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
  return task.get();
}

bool GrpcServer::stop() {
  bool ok = prepareStop();
  internal::log(Verbosity::Debug, "GrpcServer::stop - gRPC server stopping");
  // Empty in synchronous mode and after an earlier stop, so that path only prepares the stop.
  if (!completionQueues_.empty()) {
    try {
      // Waits, within registry_'s cycles, for machines to unregister before their queues are shut
      // down.
      registry_.waitForLeftovers();
      for (auto& queue : completionQueues_) {
        // After Shutdown, each worker's Next returns false once its queue is drained, so the joins
        // below end.
        queue->Shutdown();
      }
    } catch (...) {
      internal::log(Verbosity::Error, "GrpcServer::stop - exception occured during completion queues shutdown");
      ok = false;
    }
    try {
      for (std::thread& thread : threads_) {
        if (thread.joinable()) {
          thread.join();
        }
      }
      threads_.clear();
    } catch (...) {
      internal::log(Verbosity::Error, "GrpcServer::stop - exception occured during gRPC thread pool shutdown");
      ok = false;
    }
  }
  // The server goes before its queues: it was registered with them.
  server_.reset();
  completionQueues_.clear();
  queueLists_.clear();
  internal::log(Verbosity::Debug, "GrpcServer::stop - gRPC server stopped");
  return ok;
}

bool GrpcServer::shutdown() {
  std::lock_guard<std::recursive_mutex> lock(frameworkMutex);
  bool ok = true;
  bool walked = true;
  try {
    // Calls stop on each object that still owns its entry; any false result makes the whole result
    // false.
    for (StopEntry& entry : stopList) {
      if (entry.owner && !entry.stop()) {
        ok = false;
      }
    }
  } catch (...) {
    internal::log(Verbosity::Error, "GrpcServer::shutdown - exception occured during stop methods execution");
    ok = false;
    walked = false;
  }
  // A stop that threw leaves the list in place for a later call.
  if (walked) {
    stopList.clear();
  }
  internal::log(Verbosity::Debug, "GrpcServer::shutdown - framework stopped");
  return ok;
}

void GrpcServer::completionQueueWorker(grpc::ServerCompletionQueue* queue) {
  prctl(PR_SET_NAME, "grpc_svr_cq", 0, 0, 0);
  if (!queue) {
    return;
  }
  void* rawTag = nullptr;
  bool ok = false;
  while (queue->Next(&rawTag, &ok)) {
    auto* tag = static_cast<Tag*>(rawTag);
    // Tags without a machine, or in the Ignored state, carry no work.
    if (!tag || !tag->machine || tag->state == State::Ignored) {
      continue;
    }
    try {
      tag->machine->CqManager(tag->state, ok);
    } catch (const std::exception& e) {
      internal::log(Verbosity::Error,
                    std::string("GrpcServer::completionQueueWorker - exception occured during run: ") + e.what());
      // Rethrown out of the thread function, where nothing catches it, so the process ends.
      throw;
    }
  }
}

std::unique_ptr<IGrpcServer> makeGrpcServer(const std::string& endpoint, grpc::Service* service, int mode,
                                            const ServerConfig& config,
                                            grpc_server_logging::LogFunction logFunction) {
  return std::make_unique<GrpcServer>(endpoint, std::vector<grpc::Service*>{service}, mode, config,
                                      std::move(logFunction));
}

}  // namespace grpc_server_core
