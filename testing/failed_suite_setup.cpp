// Linked into every test program. GoogleTest skips the tests of a suite
// whose SetUpTestSuite failed (a peer that did not start, say) and prints
// them as skipped, which CTest counts as skipped, not failed: the run would
// pass without them. This listener fails each of them instead.
#include <gtest/gtest.h>

namespace {

class FailTestsOfAFailedSuiteSetUp : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->ad_hoc_test_result().Failed()) {
      ADD_FAILURE() << "Not run: the set-up of test suite " << test.test_suite_name() << " failed";
    }
  }
};

const bool kInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new FailTestsOfAFailedSuiteSetUp);
  return true;
}();

}  // namespace
