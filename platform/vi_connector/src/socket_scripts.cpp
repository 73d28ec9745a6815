/*
 * Holds the SocketConnect scripts for the whole process, keyed by operation, host and port, and
 * lets a test hold scripted calls until it releases them. Releases are counted: each InProgress
 * guard records the count when its call begins, and wait blocks only until the count differs from
 * that value. A release given before the call reaches wait therefore still lets the call go.
 */
#include "platform/vi_connector/src/socket_scripts.h"

#include <thread>

namespace vi_connector {

SocketScripts& SocketScripts::instance() {
  static SocketScripts scripts;
  return scripts;
}

void SocketScripts::script(const std::string& operationId, const std::string& host, std::uint16_t port,
                           const testing::SocketScript& script) {
  std::lock_guard lock(m_);
  // A later script for the same triple replaces the earlier one. SocketConnect looks scripts up by
  // the host without brackets, so they must be keyed that way too.
  scripts_[Triple{operationId, host, port}] = script;
}

void SocketScripts::clear() {
  std::lock_guard lock(m_);
  scripts_.clear();
}

std::optional<testing::SocketScript> SocketScripts::find(const std::string& operationId, const std::string& host,
                                                         std::uint16_t port) {
  std::lock_guard lock(m_);
  const auto found = scripts_.find(Triple{operationId, host, port});
  if (found == scripts_.end()) return std::nullopt;
  return found->second;
}

void SocketScripts::wait(const testing::SocketScript& script, const InProgress& call) {
  // The delay is slept with no lock held, and any hold follows it.
  if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
  if (!script.holdUntilReleased) return;
  std::unique_lock lock(m_);
  // The predicate makes a spurious wake-up wait again and lets any release since the guard was
  // made pass.
  released_.wait(lock, [&] { return releases_ != call.releasesSeen_; });
}

void SocketScripts::releaseHeld() {
  {
    std::lock_guard lock(m_);
    ++releases_;
  }
  // Notifies after the lock is dropped. Every waiter wakes, and each one counted before this
  // release goes on.
  released_.notify_all();
}

SocketScripts::InProgress::InProgress() {
  auto& scripts = instance();
  std::lock_guard lock(scripts.m_);
  ++scripts.inProgress_;
  // The snapshot is taken under the same lock as the count, so each release falls either before
  // this call or after it.
  releasesSeen_ = scripts.releases_;
}

SocketScripts::InProgress::~InProgress() {
  auto& scripts = instance();
  std::lock_guard lock(scripts.m_);
  --scripts.inProgress_;
}

std::size_t SocketScripts::inProgress() {
  std::lock_guard lock(m_);
  return inProgress_;
}

namespace testing {

void ScriptSocket(const std::string& operationId, const std::string& host, std::uint16_t port,
                  const SocketScript& script) {
  SocketScripts::instance().script(operationId, host, port, script);
}

void ClearSocketScripts() { SocketScripts::instance().clear(); }

void ReleaseHeldSockets() { SocketScripts::instance().releaseHeld(); }

std::size_t SocketConnectsInProgress() { return SocketScripts::instance().inProgress(); }

}  // namespace testing
}  // namespace vi_connector
