#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace grpc_server_core {

// What a read or write handler of a bidirectional call returns.
enum class Result : std::uint32_t {
  Proceed = 1,  // read: handled, read the next; write: the message is filled, write it
  Idle = 2,     // read: ignored, read the next; write: nothing to write now
  Close = 3,    // finish the call
};

// A call as user code sees it. The user code keeps its per-call object in
// userData and stops using the context once the machine has reset it.
class IUserContext {
 public:
  using UserData = std::unique_ptr<void, void (*)(void*)>;

  virtual std::string getPeer() const = 0;
  // The call's deadline lies in the past (false for a call without deadline).
  virtual bool isDeadlineExceeded() const = 0;
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
  // Asks the machine to call the write handler soon; never from inside it.
  virtual void triggerResponse() = 0;

  UserData userData{nullptr, [](void*) {}};

 protected:
  // Contexts are owned and destroyed as their state machines, never through this interface.
  ~IUserContext() = default;
};

// Stores a per-call object in a context with the deleter that destroys it.
template <typename T>
T* setUserData(IUserContext& context, std::unique_ptr<T> object) {
  T* raw = object.release();
  context.userData = IUserContext::UserData(raw, [](void* p) { delete static_cast<T*>(p); });
  return raw;
}

}  // namespace grpc_server_core
