// Every test program of the AUTOSAR side ends with an idle ara::com runtime.
#include <gtest/gtest.h>

#include "routinegate/autosar/tests/test_support.h"

namespace autosar_test {
namespace {

class DrainRuntime : public ::testing::Environment {
 public:
  void TearDown() override { drainRuntime(); }
};

const auto* const kDrainRuntime = ::testing::AddGlobalTestEnvironment(new DrainRuntime);

}  // namespace
}  // namespace autosar_test
