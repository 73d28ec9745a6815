// Blocking work (libcurl transfers, file work) as an Asio coroutine: the job
// runs on the blocking-job pool and the caller resumes on its own executor
// with the job's result. A cancelled caller turns the flag the job is handed
// true, so that the job ends soon; the caller then gets operation_aborted
// instead of the job's result, so that a task aborted in the middle of its
// work ends there and reports no failure of the work it gave up.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace updater::blocking {

// job: T(const std::atomic<bool>& cancelled), run once on the pool.
template <typename T, typename Job>
boost::asio::awaitable<T> run_blocking(boost::asio::thread_pool& blocking_pool, Job job) {
  namespace asio = boost::asio;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  std::optional<T> result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, std::optional<T>)>(
          [&](auto handler) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.assign([cancelled](asio::cancellation_type) { *cancelled = true; });
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            asio::post(blocking_pool, [handler = std::move(handler), work = std::move(work), job = std::move(job),
                                       cancelled]() mutable {
              std::optional<T> done(job(*cancelled));
              auto executor = work.get_executor();
              asio::post(executor, [handler = std::move(handler), done = std::move(done), cancelled]() mutable {
                auto handlerSlot = asio::get_associated_cancellation_slot(handler);
                if (handlerSlot.is_connected()) handlerSlot.clear();
                if (*cancelled) {
                  const boost::system::system_error aborted(asio::error::operation_aborted);
                  std::move(handler)(std::make_exception_ptr(aborted), std::nullopt);
                } else {
                  std::move(handler)(nullptr, std::move(done));
                }
              });
            });
          },
          asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace updater::blocking
