#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <grpcpp/alarm.h>

#include "routinegate/service/grpc_server_core/async_state_machine.h"

namespace grpc_server_core::testing {

// A machine that posts nothing by itself: it records where it was bound and
// which events reached it. It stays registered, so its owner deletes it after
// the server has stopped.
class FakeMachine : public IAsyncStateMachine {
 public:
  void initialize(grpc::ServerCompletionQueue* q, bool, StateMachineFunction registerFunction,
                  StateMachineFunction) override {
    queue = q;
    registerFunction(this);
  }

  void CqManager(State state, bool) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(state);
    changed_.notify_all();
  }

  void initiateShutdown() override {}
  std::size_t serviceTypeHash() const override { return 0; }

  // Delivers an event of the given state through the machine's queue.
  void post(State state) {
    tags_.push_back(std::make_unique<Tag>(Tag{state, this}));
    alarms_.push_back(std::make_unique<grpc::Alarm>());
    alarms_.back()->Set(queue, std::chrono::system_clock::now(), tags_.back().get());
  }

  std::vector<State> waitForEvents(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
    return events_;
  }

  grpc::ServerCompletionQueue* queue = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<State> events_;
  std::vector<std::unique_ptr<Tag>> tags_;
  std::vector<std::unique_ptr<grpc::Alarm>> alarms_;
};

}  // namespace grpc_server_core::testing
