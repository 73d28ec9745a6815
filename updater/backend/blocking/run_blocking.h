// Blocking work (libcurl transfers, file work) as an Asio coroutine: the job
// runs on the blocking-job pool and the caller resumes on its own executor
// with the job's result. A caller that is cancelled stops waiting at once;
// the job sees the flag it is handed turn true and should end soon.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>

namespace updater::blocking {

// job: T(const std::atomic<bool>& cancelled), run once on the pool.
template <typename T, typename Job>
boost::asio::awaitable<T> run_blocking(boost::asio::thread_pool& blocking_pool, Job job) {
  namespace asio = boost::asio;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([cancelled](asio::cancellation_type) { *cancelled = true; });
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(blocking_pool, [handler = std::move(handler), work = std::move(work), job = std::move(job),
                                   cancelled]() mutable {
          T result = job(*cancelled);
          auto executor = work.get_executor();
          asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            auto handlerSlot = asio::get_associated_cancellation_slot(handler);
            if (handlerSlot.is_connected()) handlerSlot.clear();
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace updater::blocking
