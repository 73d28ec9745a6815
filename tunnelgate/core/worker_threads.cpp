/*
 * Keeps a pool of threads that each run one job at a time under one shared mutex. run gives a job
 * to a slot marked waiting, or makes a slot with a new thread; serve runs the job outside the
 * lock, marks the slot waiting again, fulfils the promise, then waits up to m_keep_waiting for the
 * next job. A thread that times out marks its slot ended, and join_ended or the destructor joins
 * it.
 */
#include "tunnelgate/core/worker_threads.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace tunnel_gate {

Worker_threads::Worker_threads(std::chrono::milliseconds keep_waiting) : m_keep_waiting(keep_waiting) {}

// Threads are joined outside the lock: each one needs the mutex to see m_stopping and leave serve,
// so joining under it would deadlock.
Worker_threads::~Worker_threads() {
  std::vector<std::unique_ptr<Slot>> slots;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (const auto& slot : m_slots) slot->wake.notify_one();
    slots = std::move(m_slots);
  }
  for (const auto& slot : slots) {
    if (slot->thread.joinable()) slot->thread.join();
  }
}

std::future<bool> Worker_threads::run(std::function<bool()> job) {
  std::unique_lock lock(m_mutex);
  const auto waiting = std::find_if(m_slots.begin(), m_slots.end(), [](const auto& slot) { return slot->waiting; });
  if (waiting != m_slots.end()) {
    Slot& slot = **waiting;
    slot.waiting = false;
    slot.job = std::move(job);
    // serve moved the previous promise out, so a fresh one is needed before get_future.
    slot.result = std::promise<bool>();
    auto future = slot.result.get_future();
    slot.wake.notify_one();
    return future;
  }
  auto slot = std::make_unique<Slot>();
  slot->job = std::move(job);
  auto future = slot->result.get_future();
  // Started under the lock: the new thread takes it before it looks at its
  // slot, so it finds the thread handle set.
  slot->thread = std::thread(&Worker_threads::serve, this, std::ref(*slot));
  m_slots.push_back(std::move(slot));
  return future;
}

void Worker_threads::join_ended() {
  std::vector<std::unique_ptr<Slot>> ended;
  {
    std::lock_guard lock(m_mutex);
    // Running slots stay at the front in their order; ended ones are moved out and joined after
    // the lock is released.
    const auto first_ended =
        std::stable_partition(m_slots.begin(), m_slots.end(), [](const auto& slot) { return !slot->ended; });
    std::move(first_ended, m_slots.end(), std::back_inserter(ended));
    m_slots.erase(first_ended, m_slots.end());
  }
  for (const auto& slot : ended) slot->thread.join();
}

void Worker_threads::serve(Slot& slot) {
  ::pthread_setname_np(::pthread_self(), thread_name);
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (!slot.job) {
      slot.wake.wait_for(lock, m_keep_waiting, [&] { return slot.job || m_stopping; });
      // The thread timed out or is stopping without a job: waiting is cleared under the lock, so
      // run can no longer hand this slot a job.
      if (!slot.job) {
        slot.waiting = false;
        slot.ended = true;
        return;
      }
    }
    std::function<bool()> job = std::exchange(slot.job, nullptr);
    std::promise<bool> result = std::move(slot.result);
    lock.unlock();
    bool value = false;
    std::exception_ptr failure;
    try {
      value = job();
    } catch (...) {
      failure = std::current_exception();
    }
    job = nullptr;  // what the job holds goes before its result is seen
    lock.lock();
    // Waiting before the result is visible: a client that comes right after
    // this one finds the thread.
    slot.waiting = !m_stopping;
    lock.unlock();
    if (failure) {
      result.set_exception(failure);
    } else {
      result.set_value(value);
    }
    lock.lock();
  }
}

}  // namespace tunnel_gate
