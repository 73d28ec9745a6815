/*
 * Runs the engine runtime's io_context on a thread of its own and lets test code hand jobs to that
 * thread synchronously through runOnRuntime. Because of this, task handles are only touched on
 * that thread. The constructor creates the check slot and then starts the thread. spawn keeps a
 * single task under test, and spawnHelper adds tasks that live until teardown. The destructor
 * aborts the helpers, then the task, waits until the transport is idle, and only then releases the
 * work guard, stops the context and joins the thread.
 */
#include "updater/engine/connectors/testing/connector_harness.h"

#include <atomic>
#include <future>

#include <boost/asio/post.hpp>

#include "testing/eventually.h"
#include "updater/engine/runtime/sleep.h"

namespace connectors::testing {

// Members are built in declaration order, so m_runtime already exists here. The guard keeps run()
// from returning while no work is queued.
ConnectorHarness::ConnectorHarness() : m_work(m_runtime.context().get_executor()) {
  auto [sender, receiver] = updater::runtime::makeSlot<std::string>(m_doorbell);
  m_check.emplace(std::move(sender));
  m_checkReceiver.emplace(std::move(receiver));
  // Started last, so the slot ends are in place before anything can run.
  m_thread = std::thread([this] { m_runtime.context().run(); });
}

ConnectorHarness::~ConnectorHarness() {
  runOnRuntime([&] {
    for (auto& helper : m_helpers) helper.abort();
  });
  abortAndWaitForCallsToEnd();
  // Dropping the guard and stopping the context lets run() return, so the join below can finish.
  m_work.reset();
  m_runtime.context().stop();
  m_thread.join();
}

void ConnectorHarness::runOnRuntime(std::function<void()> job) {
  std::promise<void> done;
  // Capturing by reference is fine because this function waits for the job before its locals go
  // away.
  boost::asio::post(m_runtime.context(), [&] {
    job();
    done.set_value();
  });
  done.get_future().wait();
}

grpc::ConnectorOptions ConnectorHarness::options() {
  grpc::ConnectorOptions options;
  options.connectTimeout = std::chrono::seconds(5);
  // Called on the runtime thread while pauses() may read from a test thread, hence the mutex. A 5
  // s pause is recorded as 5 s but only waits 5 ms.
  options.sleep = [this](std::chrono::steady_clock::duration pause) -> boost::asio::awaitable<void> {
    {
      std::lock_guard lock(m_mutex);
      m_pauses.push_back(pause);
    }
    return updater::runtime::sleepFor(pause / 1000);
  };
  return options;
}

std::vector<std::chrono::steady_clock::duration> ConnectorHarness::pauses() const {
  std::lock_guard lock(m_mutex);
  return m_pauses;
}

void ConnectorHarness::spawn(std::function<boost::asio::awaitable<void>()> task) {
  runOnRuntime([&] {
    // The previous task is aborted before its handle is overwritten, so at most one task under
    // test runs.
    m_task.abort();
    m_task = updater::runtime::spawn(m_runtime.executor(), std::move(task), updater::runtime::OnPanic::EndTask);
  });
}

void ConnectorHarness::spawnHelper(std::function<boost::asio::awaitable<void>()> task) {
  runOnRuntime([&] {
    m_helpers.push_back(
        updater::runtime::spawn(m_runtime.executor(), std::move(task), updater::runtime::OnPanic::EndTask));
  });
}

bool ConnectorHarness::abortAndWaitForCallsToEnd() {
  // As a suspension does: abort, then await the transport's idle state on the runtime.
  auto idle = std::make_shared<std::atomic<bool>>(false);
  runOnRuntime([&] {
    m_task.abort();
    // Detached on purpose. The flag is shared, so it stays valid even if the wait below times out
    // first.
    updater::runtime::spawn(m_runtime.executor(), [this, idle]() -> boost::asio::awaitable<void> {
      co_await m_transport.idle();
      idle->store(true);
    });
  });
  // Returns false if the transport is not idle, or the task not finished, within 10 seconds.
  return edge_testing::eventually([&] { return idle->load() && taskFinished(); }, std::chrono::seconds(10));
}

bool ConnectorHarness::taskFinished() const { return m_task.isFinished(); }

void ConnectorHarness::closeCheckChannel() {
  // After this, takeCheck must not be called, because it dereferences the now-empty receiver.
  m_checkReceiver.reset();
}

}  // namespace connectors::testing
