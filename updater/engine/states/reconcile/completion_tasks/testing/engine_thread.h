// For tests: the engine's single-threaded runtime on a thread of its own, so
// that the test thread can wait for peers and logs while tasks run. Every
// call into the engine's objects goes through `call` or `await`, which run it
// on that thread.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace updater::completion_testing {

class EngineThread {
 public:
  EngineThread() : m_thread([this] { m_io.run(); }) {}
  ~EngineThread() {
    m_work.reset();
    // Tasks still running are dropped with the context; stop first so that
    // run() returns even while they wait.
    m_io.stop();
    m_thread.join();
  }
  EngineThread(const EngineThread&) = delete;
  EngineThread& operator=(const EngineThread&) = delete;

  boost::asio::io_context::executor_type executor() { return m_io.get_executor(); }
  boost::asio::thread_pool& pool() { return m_pool; }

  // Runs `f` on the runtime's thread and returns when it has run.
  void call(const std::function<void()>& f) {
    std::promise<void> done;
    boost::asio::post(m_io, [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

  // Runs the task that `make` returns to its end on the runtime's thread.
  template <typename Make>
  auto await(Make make) {
    using Awaitable = decltype(make());
    using T = typename Awaitable::value_type;
    std::promise<T> done;
    boost::asio::co_spawn(m_io, make(), [&](const std::exception_ptr& error, auto... value) {
      if (error) {
        done.set_exception(error);
      } else if constexpr (sizeof...(value) == 0) {
        done.set_value();
      } else {
        done.set_value(std::move(value)...);
      }
    });
    return done.get_future().get();
  }

 private:
  boost::asio::io_context m_io{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work{m_io.get_executor()};
  boost::asio::thread_pool m_pool{2};
  std::thread m_thread;
};

}  // namespace updater::completion_testing
