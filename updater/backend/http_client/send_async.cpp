#include "updater/backend/http_client/send_async.h"

#include "updater/backend/blocking/run_blocking.h"

namespace updater::http_client {

boost::asio::awaitable<Result<Response>> send_async(HttpClient client, Request request,
                                                    boost::asio::thread_pool& blocking_pool) {
  auto job = [client = std::move(client), request = std::move(request)](const std::atomic<bool>& cancelled) {
    return client.send(request, &cancelled);
  };
  auto result = co_await blocking::run_blocking<Result<Response>>(blocking_pool, std::move(job));
  co_return result;
}

}  // namespace updater::http_client
