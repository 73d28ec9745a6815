// The process-wide working state of routinegate and its broadcast to the
// long-lived components, which follow it in the order they were created.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>

#include <fmt/ostream.h>

namespace state_manager {

enum State : std::int32_t {
  StartAtInit = 1,   // process started: open what runs for the whole life
  kON = 2,           // platform on: offer the outward interfaces
  StopAtDeinit = 3,  // process ends: stop everything and wait for it
  kOFF = 4,          // platform off: withdraw those interfaces
};

std::ostream& operator<<(std::ostream& os, State state);

// A listener of the broadcast. Constructing one registers it at the end of
// the listener list; destroying it removes it.
class IStateManager {
 public:
  virtual ~IStateManager();
  IStateManager(const IStateManager&) = delete;
  IStateManager& operator=(const IStateManager&) = delete;

  // Called with the broadcast's lock held, on the thread that changes the
  // state: must not create or destroy a listener, nor change the state.
  virtual void DoRunStateChange(State state) = 0;

  // Notifies every listener, in registration order, when the state differs
  // from the current one; returns whether it did. Once StopAtDeinit has begun
  // kON and kOFF are refused, and a caller that waits for the lock gives up
  // as soon as shutdown starts, so shutdown can join the thread that called.
  static bool setState(State state);
  // As setState, but only while the current state is `expected`: a change
  // that another thread made first is never overwritten.
  static bool setStateIf(State expected, State state);

 protected:
  IStateManager();

 private:
  static bool change(State state, std::optional<State> expected);
};

}  // namespace state_manager

template <>
struct fmt::formatter<state_manager::State> : fmt::ostream_formatter {};
