// Awaiting a blocking job that runs on the runtime's pool.
//
// Asio cannot interrupt a blocking call, and a parallel group waits for every
// member to finish cancelling; so the await completes at once with
// operation_aborted when its task is cancelled, while the job runs to its end
// on its pool thread and its result is dropped. The job therefore must own
// what it uses (shared ownership), never refer to the awaiting task's frame.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace updater::runtime {

namespace detail {

template <typename R>
struct BlockingResult {
  std::mutex mutex;
  bool done = false;                 // guarded by mutex
  std::optional<R> value;            // guarded by mutex
  std::exception_ptr error;          // guarded by mutex
};

struct Unit {};

// A plain function, not a coroutine: the job is moved into the pool's handler
// here, away from the coroutine frame, which an abort may destroy first.
template <typename R, typename Stored, typename F>
void postJob(boost::asio::thread_pool& pool, std::shared_ptr<BlockingResult<Stored>> result,
             std::shared_ptr<boost::asio::steady_timer> timer, F job) {
  boost::asio::post(pool, [result = std::move(result), timer = std::move(timer), job = std::move(job)]() mutable {
    std::optional<Stored> value;
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        value.emplace();
      } else {
        value.emplace(job());
      }
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(result->mutex);
      result->done = true;
      result->value = std::move(value);
      result->error = error;
    }
    // The timer is touched only on the awaiting task's executor.
    boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  });
}

}  // namespace detail

template <typename F, typename R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> runBlocking(boost::asio::thread_pool& pool, F job) {
  using Stored = std::conditional_t<std::is_void_v<R>, detail::Unit, R>;
  auto result = std::make_shared<detail::BlockingResult<Stored>>();
  // The executor in its own statement: GCC 12 mishandles temporaries of an
  // expression that also holds a co_await.
  const auto executor = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(executor, boost::asio::steady_timer::time_point::max());
  detail::postJob<R, Stored>(pool, result, timer, std::move(job));

  for (;;) {
    boost::system::error_code ec;
    co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    const auto cs = co_await boost::asio::this_coro::cancellation_state;
    if (cs.cancelled() != boost::asio::cancellation_type::none) {
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    std::lock_guard lock(result->mutex);
    if (!result->done) continue;
    if (result->error) std::rethrow_exception(result->error);
    if constexpr (std::is_void_v<R>) {
      co_return;
    } else {
      co_return std::move(*result->value);
    }
  }
}

}  // namespace updater::runtime
