// A value behind a reader-writer lock that is reached only through a view
// holding the lock. The lock lives exactly as long as the view, so a user
// that works with what it found (a client looked up in a registry) keeps the
// lock for that work simply by keeping the view.
#pragma once

#include <mutex>
#include <shared_mutex>

namespace iotclients {

template <typename T>
class SharedGuarded {
 public:
  template <typename Lock, typename Value>
  class View {
   public:
    View(std::shared_mutex& mutex, Value& value) : lock_(mutex), value_(value) {}
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Value* operator->() const { return &value_; }
    Value& operator*() const { return value_; }

   private:
    Lock lock_;
    Value& value_;
  };

  using ReadView = View<std::shared_lock<std::shared_mutex>, const T>;
  using WriteView = View<std::unique_lock<std::shared_mutex>, T>;

  // Shared lock: any number of readers at a time.
  ReadView read() { return ReadView(mutex_, value_); }
  // Exclusive lock.
  WriteView write() { return WriteView(mutex_, value_); }

 private:
  std::shared_mutex mutex_;
  T value_;  // guarded by mutex_
};

}  // namespace iotclients
