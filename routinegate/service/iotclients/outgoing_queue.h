// The messages that a client has for its call, oldest first. A client never
// writes to its call itself: it queues the message and then, holding no lock,
// asks the call to run its writer, which takes the oldest message.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "routinegate/service/grpc_server_core/user_context.h"

namespace iotclients {

template <typename Msg>
class OutgoingQueue {
 public:
  explicit OutgoingQueue(grpc_server_core::IUserContext& context) : context_(context) {}

  void push(Msg msg) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(msg));
    }
    // The writer step holds the call's lock while it takes ours: trigger only
    // once ours is released.
    context_.triggerResponse();
  }

  // Moves the oldest message into out; false when there is none.
  bool pop(Msg& out) {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) {
      return false;
    }
    out = std::move(queue_.front());
    queue_.pop_front();
    return true;
  }

 private:
  grpc_server_core::IUserContext& context_;
  std::mutex mutex_;
  std::deque<Msg> queue_;
};

}  // namespace iotclients
