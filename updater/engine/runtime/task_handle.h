// Spawned tasks and their handles. Asio has no join handle with abort, so a
// handle keeps the cancellation signal bound to the task and a shared flag
// that the task's completion sets. Dropping a handle does not stop the task.
//
// An exception that escapes a task is logged as a panic record (Asio's
// `detached` would swallow it); then it ends only that task or the whole
// program, as the spawn says.
#pragma once

#include <atomic>
#include <memory>
#include <source_location>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

namespace updater::runtime {

enum class OnPanic {
  EndProgram,  // the default: a panic in a task is a broken invariant
  EndTask,     // tasks whose Part lets them end alone
};

class TaskHandle {
 public:
  TaskHandle() = default;

  // Terminal cancellation, honoured at the task's next cancellable wait.
  // Call on the runtime's thread.
  void abort();
  bool isFinished() const noexcept;
  bool valid() const noexcept { return m_state != nullptr; }

  struct State {
    boost::asio::cancellation_signal signal;
    std::atomic<bool> finished{false};
  };
  explicit TaskHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

 private:
  std::shared_ptr<State> m_state;
};

TaskHandle spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
                 OnPanic onPanic = OnPanic::EndProgram,
                 const std::source_location& where = std::source_location::current());

namespace detail {
// The callable is held on the heap and reached through a shared pointer: GCC 12
// mishandles coroutine parameters of class types that own memory.
template <typename F>
boost::asio::awaitable<void> runHeld(std::shared_ptr<F> body) {
  co_await (*body)();
}
}  // namespace detail

// Spawns a callable that returns the task; the callable (with its captures)
// lives as long as the task.
template <typename F>
  requires std::is_invocable_r_v<boost::asio::awaitable<void>, F&>
TaskHandle spawn(const boost::asio::any_io_executor& executor, F body, OnPanic onPanic = OnPanic::EndProgram,
                 const std::source_location& where = std::source_location::current()) {
  const auto held = std::make_shared<F>(std::move(body));
  return spawn(executor, detail::runHeld(held), onPanic, where);
}

}  // namespace updater::runtime
