// Runs two tasks until the first completes and cancels the other. Both
// results are returned: a member that completed in the same moment as the
// winner keeps its value (so a transition that the losing wait received is
// handled, not dropped); a member cut off by the cancellation has none.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "updater/engine/runtime/cancellation.h"

namespace updater::runtime {

template <typename A, typename B>
boost::asio::awaitable<std::pair<std::optional<A>, std::optional<B>>> raceBoth(boost::asio::awaitable<A> a,
                                                                               boost::asio::awaitable<B> b) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto [order, errorA, resultA, errorB, resultB] =
      co_await boost::asio::experimental::make_parallel_group(
          boost::asio::co_spawn(ex, std::move(a), boost::asio::deferred),
          boost::asio::co_spawn(ex, std::move(b), boost::asio::deferred))
          .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  (void)order;
  // A panic of either member is the caller's panic; a cancellation is no result.
  if (errorA && !isCancellation(errorA)) std::rethrow_exception(errorA);
  if (errorB && !isCancellation(errorB)) std::rethrow_exception(errorB);
  std::pair<std::optional<A>, std::optional<B>> results;
  if (!errorA) results.first = std::move(resultA);
  if (!errorB) results.second = std::move(resultB);
  co_return results;
}

}  // namespace updater::runtime
