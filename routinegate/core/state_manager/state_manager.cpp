#include "routinegate/core/state_manager/state_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace state_manager {

namespace {

struct Broadcast {
  // Timed so that a kON or kOFF caller can notice shutdown while it waits.
  std::timed_mutex mutex;
  std::vector<IStateManager*> listeners;
  std::atomic<std::int32_t> current{0};
};

// Created on first use and never destroyed: listeners that are static objects
// may unregister after other statics are gone.
Broadcast& broadcast() {
  static Broadcast* instance = new Broadcast;
  return *instance;
}

bool refusedDuringShutdown(State state, std::int32_t current) {
  return current == StopAtDeinit && (state == kON || state == kOFF);
}

}  // namespace

std::ostream& operator<<(std::ostream& os, State state) {
  switch (state) {
    case StartAtInit: return os << "StartAtInit";
    case kON: return os << "kON";
    case StopAtDeinit: return os << "StopAtDeinit";
    case kOFF: return os << "kOFF";
  }
  return os << static_cast<std::int32_t>(state);
}

IStateManager::IStateManager() {
  Broadcast& b = broadcast();
  std::lock_guard lock(b.mutex);
  b.listeners.push_back(this);
}

IStateManager::~IStateManager() {
  Broadcast& b = broadcast();
  std::lock_guard lock(b.mutex);
  std::erase(b.listeners, this);
}

bool IStateManager::setState(State state) { return change(state, std::nullopt); }

bool IStateManager::setStateIf(State expected, State state) { return change(state, expected); }

bool IStateManager::change(State state, std::optional<State> expected) {
  Broadcast& b = broadcast();
  const auto refused = [&](std::int32_t current) {
    return current == state || (expected && current != *expected) || refusedDuringShutdown(state, current);
  };
  if (refused(b.current.load())) {
    return false;
  }
  std::unique_lock lock(b.mutex, std::defer_lock);
  while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
    if (refusedDuringShutdown(state, b.current.load())) {
      return false;
    }
  }
  // Compared again under the lock: another caller may have changed the state
  // since the first look, and a stale comparison would notify a repeat.
  if (refused(b.current.load())) {
    return false;
  }
  b.current.store(state);
  for (IStateManager* listener : b.listeners) {
    listener->DoRunStateChange(state);
  }
  return true;
}

}  // namespace state_manager
