/*
 * Keeps the process-wide state in a single instance: the scripts and the call record sit under m_,
 * and the list of live connectors under liveM_. Scripts and the call record are handed out as
 * copies, so callers use them without holding either lock.
 */
#include "platform/vi_connector/src/process_state.h"

#include <algorithm>
#include <thread>

namespace vi_connector {

ProcessState& ProcessState::instance() {
  // The function-local static is built once, on the first call, together with its logger. Its
  // initialisation is thread-safe.
  static ProcessState state;
  return state;
}

ProcessState::ProcessState() : log_(ara::log::CreateLogger("VICN", "VI connector")) {}

void ProcessState::record(std::string name, std::string operationId) {
  std::lock_guard lock(m_);
  // The record keeps only the latest kRecordedCalls calls: when it is full, the oldest is dropped
  // before the new one is added. Each entry keeps the calling thread's id.
  if (calls_.size() == testing::kRecordedCalls) calls_.pop_front();
  calls_.push_back(testing::Call{std::move(name), std::move(operationId), std::this_thread::get_id()});
}

std::vector<testing::Call> ProcessState::calls() {
  std::lock_guard lock(m_);
  // The copy lists the calls oldest first.
  return {calls_.begin(), calls_.end()};
}

void ProcessState::clearCalls() {
  std::lock_guard lock(m_);
  calls_.clear();
}

void ProcessState::scriptSession(const testing::SessionScript& script) {
  std::lock_guard lock(m_);
  sessionScript_ = script;
}

void ProcessState::scriptOperation(const std::string& operationId, const testing::OperationScript& script) {
  std::lock_guard lock(m_);
  // A second script for the same operation replaces the first.
  operationScripts_[operationId] = script;
}

void ProcessState::clearScripts() {
  std::lock_guard lock(m_);
  sessionScript_.reset();
  operationScripts_.clear();
}

std::optional<testing::SessionScript> ProcessState::sessionScript() {
  std::lock_guard lock(m_);
  return sessionScript_;
}

std::optional<testing::OperationScript> ProcessState::operationScript(const std::string& operationId) {
  std::lock_guard lock(m_);
  auto it = operationScripts_.find(operationId);
  if (it == operationScripts_.end()) return std::nullopt;
  return it->second;
}

void ProcessState::add(ConnectorSession* session) {
  std::lock_guard lock(liveM_);
  live_.push_back(session);
}

void ProcessState::remove(ConnectorSession* session) {
  std::lock_guard lock(liveM_);
  // Erases every entry of this pointer. A pointer that is not in the list leaves it unchanged.
  live_.erase(std::remove(live_.begin(), live_.end(), session), live_.end());
}

}  // namespace vi_connector
