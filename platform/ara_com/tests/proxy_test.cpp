/*
 * Exercises the service proxy against a DataDistributionProvider in this process. It covers
 * discovery reports, the dataValuesHash field's subscription states and one-entry cache, and
 * scripted method-call outcomes. Handlers run on other threads, so each test puts what they see
 * into an Inbox and waits on it with a bound. Several tests hold a lock that a running handler
 * also takes. This shows that stopping a search or unsubscribing returns at once and that nothing
 * arrives afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include "ara/com/runtime.h"
#include "ara/com/testing/data_distribution_provider.h"
#include "wim/services/diagnosticdatadistribution/diagnostic_data_distribution.h"

namespace {

using namespace std::chrono_literals;
using ara::com::EventCacheUpdatePolicy;
using ara::com::FindServiceHandle;
using ara::com::InstanceIdentifier;
using ara::com::SubscriptionState;
using ara::com::testing::DataDistributionProvider;
namespace dd = wim::services::diagnosticdatadistribution;
using Proxy = dd::proxy::DiagnosticDataDistributionProxy;

// Collects what handlers report, for waiting on from the test thread.
template <typename T>
class Inbox {
 public:
  void Put(T value) {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(value));
    cv_.notify_all();
  }
  // The n-th item (0-based), waiting up to two seconds for it.
  std::optional<T> At(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate covers items put before the wait and spurious wake-ups. After two seconds
    // nullopt makes the comparing EXPECT fail instead of hanging the test.
    if (!cv_.wait_for(lock, 2s, [&] { return items_.size() > n; })) return std::nullopt;
    return items_[n];
  }
  std::size_t Size() {
    std::lock_guard lock(mu_);
    return items_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// Reduces handles to their instance ids, so a report compares as a plain list such as {"7"}.
std::vector<std::string> Instances(const ara::com::ServiceHandleContainer<Proxy::HandleType>& handles) {
  std::vector<std::string> out;
  for (const auto& h : handles) out.push_back(h.GetInstanceId().ToString());
  return out;
}

TEST(Discovery, ReportsAvailabilityChangesUntilStopped) {
  Inbox<std::vector<std::string>> seen;
  DataDistributionProvider provider("7");
  auto handle = Proxy::StartFindService([&](auto handles, FindServiceHandle) { seen.Put(Instances(handles)); },
                                        InstanceIdentifier::Any);
  // The first report comes as soon as the search starts, empty because nothing is offered yet.
  EXPECT_EQ(seen.At(0), std::vector<std::string>{});
  provider.Offer();
  EXPECT_EQ(seen.At(1), std::vector<std::string>{"7"});
  provider.StopOffer();
  EXPECT_EQ(seen.At(2), std::vector<std::string>{});
  Proxy::StopFindService(handle);
  provider.Offer();
  std::this_thread::sleep_for(50ms);  // room for a report that must not come
  // A fourth report would mean the offer made after StopFindService still reached the handler.
  EXPECT_EQ(seen.Size(), 3u);
}

TEST(Discovery, SearchForOneInstanceIgnoresOthers) {
  Inbox<std::vector<std::string>> seen;
  DataDistributionProvider other("8");
  DataDistributionProvider wanted("9");
  other.Offer();
  auto handle = Proxy::StartFindService([&](auto handles, FindServiceHandle) { seen.Put(Instances(handles)); },
                                        InstanceIdentifier("9"));
  // Instance "8" is already offered, yet the first report for "9" is empty.
  EXPECT_EQ(seen.At(0), std::vector<std::string>{});
  wanted.Offer();
  EXPECT_EQ(seen.At(1), std::vector<std::string>{"9"});
  Proxy::StopFindService(handle);
}

// The searcher stops while holding a lock that its running handler waits
// for: stopping returns at once, and no later change reaches the handler.
TEST(Discovery, StoppingNeverWaitsForARunningHandler) {
  std::mutex ownerLock;
  std::promise<void> entered;
  std::promise<void> left;
  std::atomic<int> calls{0};
  DataDistributionProvider provider("10");
  FindServiceHandle handle;
  {
    std::lock_guard lock(ownerLock);
    handle = Proxy::StartFindService(
        [&](auto, FindServiceHandle) {
          // The first call is the search's initial report; only it sets the promises, so each is
          // set once.
          const bool first = calls++ == 0;
          if (first) entered.set_value();
          { std::lock_guard inner(ownerLock); }
          if (first) left.set_value();
        },
        InstanceIdentifier("10"));
    // From here the handler is blocked on ownerLock, which this thread holds. If StopFindService
    // waited for the handler, it would never return.
    entered.get_future().wait();
    Proxy::StopFindService(handle);
    provider.Offer();
  }
  // The handler is done with this test's locals before they go.
  left.get_future().wait();
  std::this_thread::sleep_for(50ms);  // room for a call that must not come
  // Only the initial report counts; the offer after stopping must not add a call.
  EXPECT_EQ(calls.load(), 1);
}

class FieldTest : public ::testing::Test {
 protected:
  // The proxy is built straight from a handle for instance "11", with no discovery. The handlers
  // are set before any test subscribes, so no state change or delivery is missed.
  FieldTest() : provider("11"), proxy(Proxy::HandleType(std::string(dd::DiagnosticDataDistribution::kServiceName),
                                                        InstanceIdentifier("11"))) {
    proxy.dataValuesHash.SetSubscriptionStateChangeHandler([this](SubscriptionState s) { states.Put(s); });
    proxy.dataValuesHash.SetReceiveHandler([this] { received.Put(1); });
  }

  // Fetches into the cache and returns the newest cached value.
  std::optional<dd::DT_dataValuesHash> Newest() {
    // Update moves received samples into the cache; with kLastN and 1, at most one is expected.
    proxy.dataValuesHash.Update();
    const auto& samples = proxy.dataValuesHash.GetCachedSamples();
    if (samples.empty()) return std::nullopt;
    EXPECT_EQ(samples.size(), 1u);
    return *samples.back();
  }

  DataDistributionProvider provider;
  Proxy proxy;
  Inbox<SubscriptionState> states;
  Inbox<int> received;
};

TEST_F(FieldTest, DeliversTheCurrentValueThenEachChangeIntoACacheOfOne) {
  provider.SetDataValuesHash({{1, 100}});
  proxy.dataValuesHash.Subscribe(EventCacheUpdatePolicy::kLastN, 1);
  // Pending, because the provider has not offered yet; the offer then subscribes and delivers the
  // value set beforehand.
  EXPECT_EQ(states.At(0), SubscriptionState::kSubscriptionPending);
  provider.Offer();
  EXPECT_EQ(states.At(1), SubscriptionState::kSubscribed);
  ASSERT_TRUE(received.At(0));
  EXPECT_EQ(Newest(), (dd::DT_dataValuesHash{{1, 100}}));

  provider.SetDataValuesHash({{1, 101}});
  provider.SetDataValuesHash({});
  // The third delivery (index 2) means both changes arrived. Yet the cache of one keeps only the
  // last, the empty hash.
  ASSERT_TRUE(received.At(2));
  EXPECT_EQ(Newest(), dd::DT_dataValuesHash{});

  provider.StopOffer();
  // Withdrawing the offer returns the subscription to pending.
  EXPECT_EQ(states.At(2), SubscriptionState::kSubscriptionPending);
}

TEST_F(FieldTest, UnsubscribingNeverWaitsAndEndsDelivery) {
  std::mutex ownerLock;
  std::promise<void> entered;
  proxy.dataValuesHash.SetReceiveHandler([&] {
    received.Put(1);
    // Only the first delivery sets the promise, so a later delivery cannot set it a second time.
    if (received.Size() == 1) entered.set_value();
    std::lock_guard inner(ownerLock);
  });
  provider.SetDataValuesHash({{1, 1}});
  provider.Offer();
  {
    std::lock_guard lock(ownerLock);
    proxy.dataValuesHash.Subscribe(EventCacheUpdatePolicy::kLastN, 1);
    // The first delivery's handler is now blocked on ownerLock, which is held here. Unsubscribe
    // must return without waiting for it.
    entered.get_future().wait();
    provider.SetDataValuesHash({{1, 2}});
    proxy.dataValuesHash.Unsubscribe();
    EXPECT_EQ(proxy.dataValuesHash.GetSubscriptionState(), SubscriptionState::kNotSubscribed);
  }
  provider.SetDataValuesHash({{1, 3}});
  std::this_thread::sleep_for(50ms);  // room for a delivery that must not come
  // The test expects only the blocked first delivery to count. Neither the change made before
  // Unsubscribe nor the one after it may reach the handler.
  EXPECT_EQ(received.Size(), 1u);
}

TEST_F(FieldTest, MethodCallsFollowTheScript) {
  provider.Offer();
  // Scripted per requested id, as the checks below show: 0x0001 answers with result 7, 0x0002
  // answers after 100 ms and 0x0003 never answers.
  provider.SetAnswer(0x039A, {{0x01, 0x02}, dd::DIAG_RESULT_OK});
  provider.SetAnswer(0x0001, {{}, 7});
  provider.SetAnswer(0x0002, {{}, dd::DIAG_RESULT_OK, 100ms});
  provider.SetAnswer(0x0003, {{}, dd::DIAG_RESULT_OK, 0ms, false});

  auto ok = proxy.getDiagnosticDataValues(0, {0x039A}).get();
  EXPECT_EQ(ok.dataValues, (std::vector<std::uint8_t>{0x01, 0x02}));
  EXPECT_EQ(ok.result, dd::DIAG_RESULT_OK);
  EXPECT_EQ(proxy.getDiagnosticDataValues(0, {0x0001}).get().result, 7);

  auto sent = std::chrono::steady_clock::now();
  auto delayed = proxy.getDiagnosticDataValues(0, {0x0002});
  ASSERT_EQ(delayed.wait_for(2s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 100ms);

  auto silent = proxy.getDiagnosticDataValues(0, {0x0003});
  EXPECT_EQ(silent.wait_until(std::chrono::system_clock::now() + 50ms), std::future_status::timeout);
  // The call for 0x0003 is still unanswered, so withdrawing the offer leaves its future holding
  // broken_promise.
  provider.StopOffer();
  try {
    silent.get();
    FAIL() << "answered";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  EXPECT_THROW(proxy.getDiagnosticDataValues(0, {0x039A}).get(), ara::com::ServiceNotAvailable);

  auto requests = provider.Requests();
  // Four requests, those made while the provider offered; the call after StopOffer is not among
  // them.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].ids, std::vector<std::uint64_t>{0x039A});
}

}  // namespace
