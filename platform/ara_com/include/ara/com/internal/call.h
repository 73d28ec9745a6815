// One call through a host, with its outcome decoded into a future.
#pragma once

#include <future>
#include <memory>
#include <type_traits>

#include "ara/com/internal/service_host.h"

namespace ara::com::internal {

// A call that ends without an answer gives std::future_error
// (broken_promise); a result that cannot be decoded gives DecodeError.
template <typename T, typename Decode>
Future<T> CallAndDecode(ServiceHost& host, const ServiceKey& key, std::uint16_t method, Bytes args, Decode decode) {
  auto promise = std::make_shared<std::promise<T>>();
  Future<T> future = promise->get_future();
  host.Call(key, method, std::move(args), [promise, decode](Reply reply) {
    if (reply.error) {
      promise->set_exception(reply.error);
      return;
    }
    try {
      if constexpr (std::is_void_v<T>) {
        decode(reply.value);
        promise->set_value();
      } else {
        promise->set_value(decode(reply.value));
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future;
}

}  // namespace ara::com::internal
