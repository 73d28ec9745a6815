/*
 * Keeps, under one mutex, the set of running state machines of one server. Machines register and
 * remove themselves, the server asks all of them to shut down, and at stop it waits a bounded time
 * for the set to empty and logs whatever remains.
 */
#include "routinegate/service/grpc_server_core/state_machine_manager.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "routinegate/service/grpc_server_core/grpc_server_logging.h"

namespace grpc_server_core {

using grpc_server_logging::Verbosity;
using internal::addressOf;

StateMachineManager::StateMachineManager(std::uint32_t waitingCycles, std::uint32_t cyclePauseMs)
    : waitingCycles_(waitingCycles), cyclePauseMs_(cyclePauseMs) {}

void StateMachineManager::registerStateMachine(IAsyncStateMachine* machine) {
  std::lock_guard<std::mutex> lock(mutex_);
  internal::log(Verbosity::Info, "StateMachineManager - Register statemachine " + addressOf(machine));
  // A duplicate is logged and skipped, so each pointer is listed once.
  if (std::find(machines_.begin(), machines_.end(), machine) != machines_.end()) {
    internal::log(Verbosity::Error, "StateMachineManager - " + addressOf(machine) + " is already present - skipping");
    return;
  }
  machines_.push_back(machine);
}

void StateMachineManager::removeStateMachine(IAsyncStateMachine* machine) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find(machines_.begin(), machines_.end(), machine);
  // An unknown pointer is only logged; nothing is thrown.
  if (found == machines_.end()) {
    internal::log(Verbosity::Error, "StateMachineManager - Cannot remove " + addressOf(machine) + " as it is unknown");
    return;
  }
  machines_.erase(found);
  internal::log(Verbosity::Info, "StateMachineManager - Remove statemachine " + addressOf(machine));
}

bool StateMachineManager::isEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return machines_.empty();
}

void StateMachineManager::initiateShutdownAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs under the non-recursive mutex, so initiateShutdown must not register or remove a machine
  // from this thread.
  for (IAsyncStateMachine* machine : machines_) {
    machine->initiateShutdown();
  }
}

void StateMachineManager::waitForLeftovers() {
  std::uint32_t cycles = 0;
  // Sleeps before each check. With 3 cycles of 100 ms, a set that empties after the second sleep
  // ends the loop with cycles 1; one that never empties ends it after three sleeps with cycles 3.
  // Zero cycles skip waiting.
  if (waitingCycles_ > 0) {
    for (;;) {
      if (cyclePauseMs_ > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(cyclePauseMs_));
      }
      if (isEmpty()) {
        break;
      }
      if (++cycles >= waitingCycles_) {
        break;
      }
    }
  }
  // Leftovers are only logged; they stay registered.
  std::lock_guard<std::mutex> lock(mutex_);
  if (machines_.empty()) {
    internal::log(Verbosity::Info, "StateMachineManager - No leftovers after " + std::to_string(cycles) + " cycles");
    return;
  }
  internal::log(Verbosity::Warning,
                std::to_string(machines_.size()) + " leftovers after " + std::to_string(cycles) + " cycles");
  for (IAsyncStateMachine* machine : machines_) {
    internal::log(Verbosity::Warning, "StateMachineManager - Remaining sm: " + addressOf(machine));
  }
}

}  // namespace grpc_server_core
