// The DiagnosticDataDistribution client against a provider played through
// the ara::com stand-in's test controller.
#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include <ara/com/testing/data_distribution_provider.h>

#include "routinegate/autosar/dsa_handler/dsa_handler.h"
#include "routinegate/autosar/tests/fake_callback.h"
#include "routinegate/core/state_manager/error_state_handler.h"
#include "routinegate/autosar/tests/test_support.h"

namespace autosar_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Provider = ara::com::testing::DataDistributionProvider;
using internaldiagtypes::AdaptationRequest;
namespace dd = wim::services::diagnosticdatadistribution;

// The fixture leaves the handler unconnected so each test picks when to call Connect. The provider
// is declared before the handler, so members are destroyed in reverse order and the handler goes
// first. TearDown calls Disconnect even when a test has already done so, and
// DisconnectEndsTheSearchForGood shows that a repeated Disconnect writes nothing.
class DsaHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logEverything();
    // The callback is set before any Connect so that the change indication sent when the service
    // is first found already reaches the fake.
    handler.setCallback(&callback);
  }
  void TearDown() override { handler.Disconnect(); }

  // Asks for one adaptation value as the diagnostics service does.
  std::shared_ptr<internaldiagtypes::AdaptationResponse> adapt(std::uint64_t id, std::int64_t deadline = 0) {
    // waitForResponse blocks the test thread, so every path through requestAdaptation must end in
    // a response or the request's deadline before the test can go on.
    auto request = std::make_shared<AdaptationRequest>(id, deadline);
    handler.requestAdaptation(request);
    return request->waitForResponse();
  }

  bool serviceFound() {
    // No active error alone is also the state before any search has run, so the log line is needed
    // to tell a found service from one not yet looked for.
    return eventually([&] { return errors.firstActiveError() == state_manager::NO_ERROR_CODE &&
                                   capture.Contains("Found DSA Service"); });
  }

  state_manager::ErrorStateHandler errors;
  FakeCallback callback;
  ara::log::testing::CaptureRecords capture;
  Provider provider;
  dsa_handler::DsaHandler handler{errors};
};

TEST_F(DsaHandlerTest, WithoutTheServiceAdaptationIsNotReadyAtOnce) {
  // Well below the request's one-second deadline: nobody is asked.
  auto notReadyAtOnce = [&] {
    const auto begin = std::chrono::steady_clock::now();
    const int status = adapt(0x039A)->status;
    // The 500 ms bound shows the handler answered by itself rather than waiting for a reply that
    // nobody will send.
    return status == internaldiagtypes::NOT_READY && std::chrono::steady_clock::now() - begin < 500ms;
  };
  EXPECT_TRUE(notReadyAtOnce());

  handler.Connect();
  // The search runs asynchronously, so the error is polled for rather than checked once.
  ASSERT_TRUE(eventually([&] { return errors.firstActiveError() == state_manager::KORU_DSA_SERVICE_NOT_FOUND; }));
  EXPECT_TRUE(capture.Contains("Start Find DSA Service"));
  EXPECT_TRUE(capture.Contains("Got empty Service Handler"));
  EXPECT_TRUE(capture.Contains("Service still not there - ignoring"));
  EXPECT_TRUE(notReadyAtOnce());
  // Exactly two lines are expected, one for each notReadyAtOnce call, before and after Connect.
  EXPECT_EQ(countLines(capture, "No DSA service currently available - sending NOT_READY response"), 2);
}

// Offer, StopOffer and Offer again switch the error between none and KORU_DSA_SERVICE_NOT_FOUND.
// Each time the service is found, one more change indication is sent, so the count goes from 1 to
// 2.
TEST_F(DsaHandlerTest, ServiceNotFoundFollowsTheServicesAvailability) {
  handler.Connect();
  provider.Offer();
  ASSERT_TRUE(serviceFound());
  EXPECT_TRUE(capture.Contains("SOME/IP service 1 available"));
  // Finding the service tells the modules to re-read their values.
  EXPECT_TRUE(eventually([&] { return callback.changeIndications() == 1; }));
  EXPECT_TRUE(capture.Contains("Send ChangeAdaptationIndication to all Clients"));

  provider.StopOffer();
  ASSERT_TRUE(eventually([&] { return errors.firstActiveError() == state_manager::KORU_DSA_SERVICE_NOT_FOUND; }));
  EXPECT_TRUE(capture.Contains("Lost DSA Service!"));
  // While the service is lost, a request gets NOT_READY just as it does before Connect.
  EXPECT_EQ(adapt(0x039A)->status, internaldiagtypes::NOT_READY);

  provider.Offer();
  ASSERT_TRUE(eventually([&] { return errors.firstActiveError() == state_manager::NO_ERROR_CODE; }));
  EXPECT_TRUE(eventually([&] { return callback.changeIndications() == 2; }));
}

// The provider sends payload {0x01, 0x02} in every case, but only DIAG_RESULT_OK keeps it. The
// code 7 is not in the table of known results: it becomes FAILED with no "Platform adaptation
// result" line at all.
TEST_F(DsaHandlerTest, ResultCodesBecomeAdaptationStatuses) {
  struct Case {
    std::uint8_t result;
    int status;
    Bytes payload;
    const char* line;
  };
  const std::array<Case, 5> cases{{
      {dd::DIAG_RESULT_OK, internaldiagtypes::VALID, {0x01, 0x02},
       "Platform adaptation result was okay: DIAG_RESULT_OK"},
      {dd::DIAG_RESULT_ERROR_INIT_NOT_READY, internaldiagtypes::NOT_READY, {},
       "Platform adaptation result was not okay: DIAG_RESULT_ERROR_INIT_NOT_READY"},
      {dd::DIAG_RESULT_WRONG_PARAMETER, internaldiagtypes::NOT_AVAILABLE, {},
       "Platform adaptation result was not okay: DIAG_RESULT_WRONG_PARAMETER"},
      {dd::DIAG_RESULT_ERROR_GENERAL, internaldiagtypes::FAILED, {},
       "Platform adaptation result was not okay: DIAG_RESULT_ERROR_GENERAL"},
      {7, internaldiagtypes::FAILED, {}, nullptr},
  }};
  handler.Connect();
  provider.Offer();
  ASSERT_TRUE(serviceFound());
  for (const auto& c : cases) {
    // Clearing the capture makes each Contains check see only the current request's lines.
    capture.Clear();
    provider.SetAnswer(0x039A, {{0x01, 0x02}, c.result});
    const auto response = adapt(0x039A);
    EXPECT_EQ(response->status, c.status) << int{c.result};
    EXPECT_EQ(response->payload, c.payload) << int{c.result};
    EXPECT_EQ(response->id, 0x039Au);
    if (c.line != nullptr) {
      EXPECT_TRUE(capture.Contains(c.line)) << c.line;
    } else {
      EXPECT_FALSE(capture.Contains("Platform adaptation result was"));
    }
  }
  // The provider must have seen one request per case. The last one holds 0 in its first field and
  // the single asked-for id.
  const auto requests = provider.Requests();
  ASSERT_EQ(requests.size(), cases.size());
  EXPECT_EQ(requests.back().first, 0u);
  EXPECT_EQ(requests.back().ids, (std::vector<std::uint64_t>{0x039A}));
}

// The request carries an absolute deadline of systemNowNs plus 300'000'000 ns, which is 300 ms.
// The handler ends the wait with TIME_OUT, so the elapsed time lands between 250 ms and 900 ms.
TEST_F(DsaHandlerTest, AServiceThatDoesNotAnswerIsLeftToTheRequestsDeadline) {
  handler.Connect();
  provider.Offer();
  ASSERT_TRUE(serviceFound());
  // With this default answer the provider never replies, which the TIME_OUT below bears out.
  provider.SetDefaultAnswer({{}, dd::DIAG_RESULT_OK, 0ms, false});

  const auto begin = std::chrono::steady_clock::now();
  const std::int64_t deadline = internaldiagtypes::systemNowNs() + 300'000'000;
  const auto response = adapt(0x0400, deadline);
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(response->status, internaldiagtypes::TIME_OUT);
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 900ms);
  EXPECT_TRUE(capture.Contains("Platform adaptation result was not okay: timed out"));
}

TEST_F(DsaHandlerTest, ARequestWhoseWaiterHasGoneIsIgnored) {
  handler.Connect();
  provider.Offer();
  ASSERT_TRUE(serviceFound());
  // The shared_ptr is a temporary that dies at the end of this statement, so the weak_ptr is
  // already expired when it reaches the handler.
  std::weak_ptr<AdaptationRequest> gone = std::make_shared<AdaptationRequest>(0x039A);
  handler.requestAdaptation(gone);
  EXPECT_TRUE(capture.Contains("Adaptation Request is not valid anymore - ignoring"));
  // An expired request never reaches the provider, and the checks need no waiting because nothing
  // asynchronous happens.
  EXPECT_TRUE(provider.Requests().empty());
}

TEST_F(DsaHandlerTest, OnlyNonEmptyHashNotificationsAreAnnounced) {
  handler.Connect();
  provider.Offer();
  ASSERT_TRUE(serviceFound());
  // This first indication comes from finding the service, not from a hash notification.
  ASSERT_TRUE(eventually([&] { return callback.changeIndications() == 1; }));

  provider.SetDataValuesHash({});
  ASSERT_TRUE(eventually([&] { return capture.Contains("Empty hashVector received - ignoring"); }));
  provider.SetDataValuesHash({{0x039A, 0x1234}});
  EXPECT_TRUE(eventually([&] { return callback.changeIndications() == 2; }));
  // The 50 ms pause gives any extra indication time to arrive, because the absence of one cannot
  // be polled for.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(callback.changeIndications(), 2);

  // With no callback, a non-empty hash is still handled, and the handler logs that nobody is
  // registered.
  handler.setCallback(nullptr);
  provider.SetDataValuesHash({{0x039A, 0x5678}});
  EXPECT_TRUE(eventually([&] { return capture.Contains("No callback for changeIndication registered"); }));
}

TEST_F(DsaHandlerTest, DisconnectEndsTheSearchForGood) {
  handler.Disconnect();
  // Before any Connect there is no search to stop, so no line about stopping it is written.
  EXPECT_FALSE(capture.Contains("Stop finding DSA Service"));

  handler.Connect();
  provider.Offer();
  ASSERT_TRUE(serviceFound());
  handler.Disconnect();
  EXPECT_TRUE(capture.Contains("Unsubscribing from DSA Service"));
  EXPECT_TRUE(capture.Contains("Stop finding DSA Service"));
  EXPECT_EQ(adapt(0x039A)->status, internaldiagtypes::NOT_READY);

  // A second Disconnect writes nothing; the service coming and going after
  // the search ended brings nothing back and changes no error state.
  capture.Clear();
  handler.Disconnect();
  provider.StopOffer();
  provider.Offer();
  // The 100 ms sleep gives leftover availability callbacks time to show up before their absence is
  // checked.
  std::this_thread::sleep_for(100ms);
  for (const char* line : {"Stop finding DSA Service", "Found DSA Service", "Got empty Service Handler"}) {
    EXPECT_FALSE(capture.Contains(line)) << line;
  }
  EXPECT_EQ(errors.firstActiveError(), state_manager::NO_ERROR_CODE);
  EXPECT_EQ(adapt(0x039A)->status, internaldiagtypes::NOT_READY);
}

// Each round destroys the handler right after the service is offered, given a new hash and
// withdrawn. The test passes when no round crashes or hangs. The errors, callback and provider
// objects outlive every handler.
TEST(DsaHandler, DestroyedWhileTheServiceComesAndGoes) {
  state_manager::ErrorStateHandler errors;
  FakeCallback callback;
  Provider provider;
  for (int round = 0; round < 20; ++round) {
    auto handler = std::make_unique<dsa_handler::DsaHandler>(errors);
    handler->setCallback(&callback);
    handler->Connect();
    provider.Offer();
    // Using the round number as the hash value makes each round's notification differ from the
    // last.
    provider.SetDataValuesHash({{1, static_cast<std::uint64_t>(round)}});
    provider.StopOffer();
    handler.reset();
  }
}

}  // namespace
}  // namespace autosar_test
