// What the stand-in holds once per process: the test scripts, the record of
// calls, the live connectors and its own ara::log context.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <ara/log/logging.h>

#include "vi_connector/testing.h"

namespace vi_connector {

class ConnectorSession;

class ProcessState {
 public:
  static ProcessState& instance();

  ara::log::Logger& log() { return log_; }

  void record(std::string name, std::string operationId = {});
  std::vector<testing::Call> calls();
  void clearCalls();

  void scriptSession(const testing::SessionScript& script);
  void scriptOperation(const std::string& operationId, const testing::OperationScript& script);
  void clearScripts();
  std::optional<testing::SessionScript> sessionScript();
  std::optional<testing::OperationScript> operationScript(const std::string& operationId);

  void add(ConnectorSession* session);
  void remove(ConnectorSession* session);
  // Runs the action on every live connector; the connector cannot go away
  // meanwhile. Answers their number.
  template <typename Action>
  std::size_t forEach(Action&& action) {
    std::lock_guard lock(liveM_);
    for (auto* session : live_) action(*session);
    return live_.size();
  }

 private:
  ProcessState();

  ara::log::Logger& log_;
  std::mutex m_;
  std::deque<testing::Call> calls_;  // guarded by m_; the latest testing::kRecordedCalls
  std::optional<testing::SessionScript> sessionScript_;  // guarded by m_
  std::map<std::string, testing::OperationScript> operationScripts_;  // guarded by m_
  // Taken before any connector's own locks.
  std::mutex liveM_;
  std::vector<ConnectorSession*> live_;  // guarded by liveM_
};

}  // namespace vi_connector
