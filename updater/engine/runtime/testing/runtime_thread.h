// For tests: the engine's runtime on a thread of its own, as the program runs
// it, so that the test thread can wait for peers and logs while tasks run.
// Calls into the engine's objects go through `await` or `call`, which run
// them on that thread.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "updater/engine/runtime/runtime.h"

namespace updater::runtime::testing {

class RuntimeThread {
 public:
  RuntimeThread() : m_work(boost::asio::make_work_guard(runtime.context())) {
    m_thread = std::thread([this] { runtime.context().run(); });
  }
  ~RuntimeThread() {
    m_work.reset();
    // Tasks still waiting are dropped with the context.
    runtime.context().stop();
    m_thread.join();
  }
  RuntimeThread(const RuntimeThread&) = delete;
  RuntimeThread& operator=(const RuntimeThread&) = delete;

  // Runs the task that `make` returns to its end; its value or exception.
  template <typename Make>
  auto await(Make make) {
    using T = typename decltype(make())::value_type;
    std::promise<T> done;
    auto body = [&]() -> boost::asio::awaitable<void> {
      try {
        auto task = make();
        if constexpr (std::is_void_v<T>) {
          co_await std::move(task);
          done.set_value();
        } else {
          done.set_value(co_await std::move(task));
        }
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    };
    boost::asio::co_spawn(runtime.executor(), body, boost::asio::detached);
    return done.get_future().get();
  }

  // Runs `f` and returns when it has run.
  void call(const std::function<void()>& f) {
    std::promise<void> done;
    boost::asio::post(runtime.context(), [&] {
      f();
      done.set_value();
    });
    done.get_future().get();
  }

  Runtime runtime{2};

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  std::thread m_thread;
};

}  // namespace updater::runtime::testing
