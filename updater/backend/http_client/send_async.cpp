#include "updater/backend/http_client/send_async.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <memory>

namespace updater::http_client {

namespace asio = boost::asio;

asio::awaitable<Result<Response>> send_async(HttpClient client, Request request, asio::thread_pool& blocking_pool) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<Response>)>(
      [&](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([cancelled](asio::cancellation_type) { *cancelled = true; });
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(blocking_pool, [handler = std::move(handler), work = std::move(work), client = std::move(client),
                                   request = std::move(request), cancelled]() mutable {
          auto result = client.send(request, cancelled.get());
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

}  // namespace updater::http_client
