// For connector tests: the engine's runtime on a thread of its own, a gRPC
// transport, the check trigger channel, and a sleeper that records each pause
// asked for and waits a thousandth of it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include "updater/engine/connectors/grpc/connector_options.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/runtime/trigger_slot.h"

namespace connectors::testing {

class ConnectorHarness {
 public:
  ConnectorHarness();
  // Aborts the task, waits until gRPC let go of every call, stops the runtime.
  ~ConnectorHarness();
  ConnectorHarness(const ConnectorHarness&) = delete;
  ConnectorHarness& operator=(const ConnectorHarness&) = delete;

  grpc::Transport& transport() { return m_transport; }
  grpc::ConnectorOptions options();
  // The pauses asked for so far, in order.
  std::vector<std::chrono::steady_clock::duration> pauses() const;

  // Runs the task on the runtime; a second spawn replaces the first (aborted).
  void spawn(std::function<boost::asio::awaitable<void>()> task);
  // Runs a further task (an engine stand-in, say) until the harness ends.
  void spawnHelper(std::function<boost::asio::awaitable<void>()> task);
  // Runs the job on the runtime's thread and waits for it.
  void runOnRuntime(std::function<void()> job);
  boost::asio::any_io_executor executor() { return m_runtime.executor(); }
  // Aborts the task and waits (bounded) until every call it opened has ended.
  bool abortAndWaitForCallsToEnd();
  bool taskFinished() const;

  // The check trigger channel's sending side, and what it holds (taken out).
  const updater::runtime::SlotSender<std::string>& check() const { return *m_check; }
  std::optional<std::string> takeCheck() { return m_checkReceiver->tryReceive(); }
  void closeCheckChannel();

 private:

  updater::runtime::Runtime m_runtime;
  grpc::Transport m_transport;
  std::shared_ptr<updater::runtime::Notify> m_doorbell = std::make_shared<updater::runtime::Notify>();
  std::optional<updater::runtime::SlotSender<std::string>> m_check;
  std::optional<updater::runtime::SlotReceiver<std::string>> m_checkReceiver;
  updater::runtime::TaskHandle m_task;                  // touched on the runtime's thread only
  std::vector<updater::runtime::TaskHandle> m_helpers;  // touched on the runtime's thread only
  mutable std::mutex m_mutex;
  std::vector<std::chrono::steady_clock::duration> m_pauses;  // guarded by m_mutex
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

}  // namespace connectors::testing
