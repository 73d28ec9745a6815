// Marks the calling thread as running a callback of one connection, so that
// the factory can refuse to delete that connection from inside it.
#pragma once

namespace fennic::clsdk {

class VehicleConnector;

class CallbackScope {
 public:
  explicit CallbackScope(const VehicleConnector* owner) : previous_(current_) { current_ = owner; }
  ~CallbackScope() { current_ = previous_; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  static const VehicleConnector* current() { return current_; }

 private:
  static thread_local const VehicleConnector* current_;
  const VehicleConnector* previous_;
};

}  // namespace fennic::clsdk
