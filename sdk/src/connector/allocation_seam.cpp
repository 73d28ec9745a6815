/*
 * Lets one named allocation point fail on demand. failNextAllocation arms a point, and the next
 * allocationPoint call with that point throws std::bad_alloc and disarms it. Only one point can be
 * armed at a time; arming another replaces the first.
 */
#include "sdk/src/connector/allocation_seam.h"

#include <atomic>
#include <new>

namespace fennic::clsdk::seam {

namespace {

constexpr int kUnarmed = -1;
// Holds either kUnarmed or the number of the armed point, and is shared across threads.
std::atomic<int> armedPoint{kUnarmed};

}  // namespace

void failNextAllocation(AllocationPoint point) { armedPoint.store(static_cast<int>(point)); }

void allocationPoint(AllocationPoint point) {
  int expected = static_cast<int>(point);
  // The relaxed load is a cheap pre-check. The compare-exchange then lets exactly one caller
  // disarm the point and throw, even when several threads reach it at once.
  if (armedPoint.load(std::memory_order_relaxed) == expected && armedPoint.compare_exchange_strong(expected, kUnarmed)) {
    throw std::bad_alloc();
  }
}

}  // namespace fennic::clsdk::seam
