// The calls of one transport that gRPC has not finished with, and what each
// ended call left behind.
//
// A call's state holds its client context (and through it the call's
// channel) and a hold on the completion queue's thread. The state must not go
// on that thread: the last hold would join the very thread that drops it. So
// the queue's thread only hands over what an ended call leaves (`ended`), and
// the owner's threads free it (`release`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "updater/engine/runtime/notify.h"

namespace connectors::grpc {

class LiveCalls {
 public:
  void started();
  // From the queue's thread, as the call's last act: `remains` are kept until the
  // next `release`. Hold a reference to this object across the call: once
  // handed over, the remains (and whatever they own) may go at any moment.
  void ended(std::shared_ptr<void> remains);
  std::size_t count() const;

  // Frees the remains of the calls that ended so far. Never on the queue's thread.
  void release();
  // Blocks until no call is live or the limit passed; true when none is.
  bool waitUntilNone(std::chrono::steady_clock::duration limit);
  // Rung when the last live call ends.
  updater::runtime::Notify& none() { return m_none; }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::size_t m_live = 0;                          // guarded by m_mutex
  std::vector<std::shared_ptr<void>> m_remains;    // guarded by m_mutex
  updater::runtime::Notify m_none;
};

}  // namespace connectors::grpc
