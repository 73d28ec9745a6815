// A request of the HTTPS clients as an Asio coroutine: the blocking libcurl
// transfer runs on the blocking-job pool and the caller resumes on its own
// executor. A caller that is cancelled stops the transfer within a fraction
// of a second (libcurl's progress callback looks at a flag).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "updater/backend/http_client/http_client.h"

namespace updater::http_client {

boost::asio::awaitable<Result<Response>> send_async(HttpClient client, Request request,
                                                    boost::asio::thread_pool& blocking_pool);

}  // namespace updater::http_client
