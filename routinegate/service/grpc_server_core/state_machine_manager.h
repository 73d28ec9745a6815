#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "routinegate/service/grpc_server_core/async_state_machine.h"

namespace grpc_server_core {

// The registry of the living call state machines of one server. A machine
// enters itself when it starts waiting for a call and removes itself before it
// deletes itself, so every registered machine is alive while the mutex is held.
class StateMachineManager {
 public:
  StateMachineManager(std::uint32_t waitingCycles = 50, std::uint32_t cyclePauseMs = 10);

  void registerStateMachine(IAsyncStateMachine* machine);
  void removeStateMachine(IAsyncStateMachine* machine);
  bool isEmpty();
  // Asks every registered machine, in registration order, to cancel its call.
  void initiateShutdownAll();
  // Waits, in pauses of the cycle length, until no machine is left or the
  // cycles are used up, and logs what remains.
  void waitForLeftovers();

 private:
  std::uint32_t waitingCycles_;
  std::uint32_t cyclePauseMs_;
  std::mutex mutex_;
  std::vector<IAsyncStateMachine*> machines_;
};

}  // namespace grpc_server_core
