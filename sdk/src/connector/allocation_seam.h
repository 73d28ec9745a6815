// Lets a test make one allocation at a chosen point fail, as it does when
// memory runs out, to show that the caller survives it and nothing leaks.
// Unarmed, a point costs one atomic load.
#pragma once

namespace fennic::clsdk::seam {

enum class AllocationPoint {
  TextCopy,            // a C string copied into a string at the C interface
  InstanceRegistered,  // a new connection just entered the factory's registry
};

// The next pass through the point throws std::bad_alloc, once.
void failNextAllocation(AllocationPoint point);

// Throws std::bad_alloc when the point is armed, and disarms it.
void allocationPoint(AllocationPoint point);

}  // namespace fennic::clsdk::seam
