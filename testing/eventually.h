// Waiting for a condition in a test, bounded, instead of sleeping.
#pragma once

#include <chrono>
#include <thread>

namespace edge_testing {

// True as soon as the predicate holds; false when it still does not hold once
// the limit has passed.
template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

}  // namespace edge_testing
