// A thread-safe first-in-first-out hand-over between producing and consuming
// threads. Every item carries a one-shot acknowledgement that the consumer can
// send back to its producer. The queue has no capacity limit; only the
// consumer's wait is bounded. Either side can finish the current lifecycle
// (optionally with a final status); the consumer then drains what is left, and
// `reset` opens a new lifecycle on the same object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace producer_consumer {

// Which operations invoke the size callback. Both sides is 9, not 3: any
// other value invokes nothing.
enum CallbackMode : int {
  None = 0,
  ProducerSide = 1,
  ConsumerSide = 2,
  BothSides = 9,
};

enum class Result : int {
  Success = 1,
  Failure = 2,
  Finished = 3,
};

using SizeCallback = std::function<void(std::uint64_t)>;

template <typename T, typename A, typename R, typename Rep, typename Period>
class IProducerConsumer {
 public:
  using Task = std::packaged_task<A(A)>;

  virtual ~IProducerConsumer() = default;

  // Queues the item at the back. `done` (optional) receives the future of the
  // item's acknowledgement. With `last` the producing side finishes in the
  // same step and `status` becomes the final status. Failure when a side has
  // already finished: the item stays with the caller and `done` is untouched.
  virtual Result produce(T&& item, std::future<A>* done = nullptr, bool last = false, R status = R{}) = 0;

  // Takes the oldest item. `task` (optional) receives its acknowledgement
  // task; without it the task is dropped and the producer's future reports a
  // broken promise. `wait` is the longest wait in Period units, 0 for none.
  virtual Result consume(T* item, Task* task, Rep wait) = 0;

  virtual void setCallback(int mode, SizeCallback callback) = 0;
  virtual void finishProducing(bool withStatus = false, R status = R{}) = 0;
  virtual void finishConsuming(bool withStatus = false, R status = R{}) = 0;
  virtual bool isProducingFinished() const = 0;
  virtual bool isConsumingFinished() const = 0;
  virtual void reset(bool clearItems) = 0;
  virtual R getStatus() const = 0;
  virtual std::uint64_t size() const = 0;
};

template <typename T, typename A, typename R, typename Rep, typename Period>
class ProducerConsumer final : public IProducerConsumer<T, A, R, Rep, Period> {
 public:
  using Task = typename IProducerConsumer<T, A, R, Rep, Period>::Task;

  ProducerConsumer() = default;
  ProducerConsumer(const ProducerConsumer&) = delete;
  ProducerConsumer& operator=(const ProducerConsumer&) = delete;

  Result produce(T&& item, std::future<A>* done = nullptr, bool last = false, R status = R{}) override {
    SizeCallback callback;
    std::uint64_t count = 0;
    {
      std::unique_lock lock(lock_);
      if (producingFinished_ || consumingFinished_) return Result::Failure;
      Task task([](A ack) { return ack; });
      if (done != nullptr) *done = task.get_future();
      items_.push_back(std::move(item));
      tasks_.push_back(std::move(task));
      if (last) {
        status_ = std::move(status);
        producingFinished_ = true;
        wakeUp_.notify_all();
      } else {
        wakeUp_.notify_one();
      }
      if (!takeCallback(ProducerSide, callback, count)) return Result::Success;
    }
    callback(count);
    return Result::Success;
  }

  Result consume(T* item, Task* task, Rep wait) override {
    if (item == nullptr) {
      throw std::invalid_argument("ProducerConsumer::consume - pointer to item cannot be null!");
    }
    SizeCallback callback;
    std::uint64_t count = 0;
    {
      std::unique_lock lock(lock_);
      auto ready = [this] { return !items_.empty() || producingFinished_ || consumingFinished_; };
      if (!ready()) waitForItem(lock, wait, ready);
      if (items_.empty()) {
        return (producingFinished_ || consumingFinished_) ? Result::Finished : Result::Failure;
      }
      *item = std::move(items_.front());
      items_.pop_front();
      if (task != nullptr) {
        *task = std::move(tasks_.front());
      }
      tasks_.pop_front();  // a dropped task breaks its producer's promise
      if (!takeCallback(ConsumerSide, callback, count)) return Result::Success;
    }
    callback(count);
    return Result::Success;
  }

  void setCallback(int mode, SizeCallback callback) override {
    SizeCallback previous;
    std::unique_lock lock(lock_);
    mode_ = mode;
    previous = std::exchange(callback_, std::move(callback));
  }

  void finishProducing(bool withStatus = false, R status = R{}) override {
    finishSide(producingFinished_, ProducerSide, withStatus, std::move(status));
  }

  void finishConsuming(bool withStatus = false, R status = R{}) override {
    finishSide(consumingFinished_, ConsumerSide, withStatus, std::move(status));
  }

  bool isProducingFinished() const override {
    std::shared_lock lock(lock_);
    return producingFinished_;
  }

  bool isConsumingFinished() const override {
    std::shared_lock lock(lock_);
    return consumingFinished_;
  }

  void reset(bool clearItems) override {
    std::unique_lock lock(lock_, std::try_to_lock);
    if (!lock.owns_lock()) {
      throw std::logic_error("ProducerConsumer::reset - cannot start new lifecycle while instance is in use!");
    }
    if (clearItems) {
      items_.clear();
      tasks_.clear();
    }
    producingFinished_ = false;
    consumingFinished_ = false;
    callback_ = nullptr;
    mode_ = None;
    status_ = R{};
    wakeUp_.notify_all();
  }

  R getStatus() const override {
    std::shared_lock lock(lock_);
    return status_;
  }

  std::uint64_t size() const override {
    std::shared_lock lock(lock_);
    return items_.size();
  }

 private:
  // Waits until `ready` holds, the deadline passes, or forever for a wait of
  // 0. The deadline is computed once, so spurious wake-ups do not extend it.
  template <typename Ready>
  void waitForItem(std::unique_lock<std::shared_mutex>& lock, Rep wait, Ready ready) {
    const std::chrono::duration<double, std::milli> asMs = std::chrono::duration<Rep, Period>(wait);
    // Beyond about 30 years the deadline would overflow the clock: treat it as no limit.
    constexpr double kUnbounded = 1e12;
    if (wait == Rep{} || asMs.count() > kUnbounded) {
      wakeUp_.wait(lock, ready);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(asMs);
    wakeUp_.wait_until(lock, deadline, ready);
  }

  // With the lock held: copies the callback out when the mode asks for it.
  bool takeCallback(int side, SizeCallback& callback, std::uint64_t& count) const {
    if (!callback_ || !(mode_ == side || mode_ == BothSides)) return false;
    callback = callback_;
    count = items_.size();
    return true;
  }

  void finishSide(bool& flag, int side, bool withStatus, R status) {
    SizeCallback callback;
    std::uint64_t count = 0;
    {
      std::unique_lock lock(lock_);
      if (flag) return;
      if (withStatus) status_ = std::move(status);
      flag = true;
      wakeUp_.notify_all();
      if (!takeCallback(side, callback, count)) return;
    }
    callback(count);
  }

  bool producingFinished_ = false;
  bool consumingFinished_ = false;
  int mode_ = None;
  SizeCallback callback_;
  R status_{};
  mutable std::shared_mutex lock_;
  std::condition_variable_any wakeUp_;
  std::deque<T> items_;
  std::deque<Task> tasks_;
};

}  // namespace producer_consumer
