#include "common/service_client/producer_consumer/producer_consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <semaphore>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using producer_consumer::ProducerConsumer;
using producer_consumer::Result;
using Queue = ProducerConsumer<std::string, bool, int, double, std::milli>;
using Task = Queue::Task;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(ProducerConsumer, DeliversInOrderWithAcknowledgements) {
  Queue q;
  std::future<bool> first, second;
  ASSERT_EQ(q.produce("a", &first), Result::Success);
  ASSERT_EQ(q.produce("b", &second), Result::Success);
  EXPECT_EQ(q.size(), 2u);

  std::string item;
  Task task;
  ASSERT_EQ(q.consume(&item, &task, 1), Result::Success);
  EXPECT_EQ(item, "a");
  task(false);
  EXPECT_FALSE(first.get());

  // Without a task pointer the acknowledgement is dropped: the producer sees a
  // broken promise rather than waiting for ever.
  ASSERT_EQ(q.consume(&item, nullptr, 1), Result::Success);
  EXPECT_EQ(item, "b");
  try {
    second.get();
    FAIL() << "expected a broken promise";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  EXPECT_THROW(q.consume(nullptr, nullptr, 1), std::invalid_argument);
}

TEST(ProducerConsumer, ConsumerWaitsAreBounded) {
  Queue q;
  std::string item;
  auto start = Clock::now();
  EXPECT_EQ(q.consume(&item, nullptr, -1.0), Result::Failure);
  EXPECT_LT(msSince(start), 500.0);  // no wait at all, with room for a loaded machine

  start = Clock::now();
  EXPECT_EQ(q.consume(&item, nullptr, 20.0), Result::Failure);
  EXPECT_GE(msSince(start), 20.0);

  // Wait 0 means no limit: it ends with an item from another thread. Timed
  // from before the producer starts, which may run before consume is called.
  start = Clock::now();
  std::thread producer([&q] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    q.produce("late");
  });
  EXPECT_EQ(q.consume(&item, nullptr, 0.0), Result::Success);
  EXPECT_GE(msSince(start), 30.0);
  EXPECT_EQ(item, "late");
  producer.join();

  // ... or when a side finishes.
  std::thread finisher([&q] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.finishConsuming();
  });
  EXPECT_EQ(q.consume(&item, nullptr, 0.0), Result::Finished);
  finisher.join();
}

TEST(ProducerConsumer, LifecycleEndsWithLastItemAndStatus) {
  Queue q;
  ASSERT_EQ(q.produce("final", nullptr, true, 7), Result::Success);
  EXPECT_TRUE(q.isProducingFinished());
  std::string item;
  EXPECT_EQ(q.consume(&item, nullptr, 1000), Result::Success);
  EXPECT_EQ(item, "final");
  auto start = Clock::now();
  EXPECT_EQ(q.consume(&item, nullptr, 1000), Result::Finished);
  EXPECT_LT(msSince(start), 500.0);
  EXPECT_EQ(q.getStatus(), 7);

  // Refused items stay with the caller; the future is not touched.
  std::string refused = "kept";
  std::future<bool> done;
  EXPECT_EQ(q.produce(std::move(refused), &done), Result::Failure);
  EXPECT_EQ(refused, "kept");
  EXPECT_FALSE(done.valid());
}

TEST(ProducerConsumer, OnlyTheFirstFinishOfASideCounts) {
  Queue q;
  int calls = 0;
  q.setCallback(producer_consumer::BothSides, [&calls](std::uint64_t) { ++calls; });
  q.finishProducing(true, 1);
  q.finishProducing(true, 2);
  EXPECT_EQ(q.getStatus(), 1);
  EXPECT_EQ(calls, 1);
  q.finishConsuming(true, 3);  // the other side's first finish replaces it
  EXPECT_EQ(q.getStatus(), 3);
  EXPECT_EQ(calls, 2);
}

TEST(ProducerConsumer, CallbackModesSelectTheOperations) {
  struct Case {
    int mode;
    std::vector<std::uint64_t> expected;  // counts seen by produce, consume, finishProducing, finishConsuming
  };
  const Case cases[] = {
      {producer_consumer::None, {}},
      {producer_consumer::ProducerSide, {1, 0}},
      {producer_consumer::ConsumerSide, {0, 0}},
      {3, {}},
      {producer_consumer::BothSides, {1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Queue q;
    std::vector<std::uint64_t> seen;
    q.setCallback(c.mode, [&seen](std::uint64_t count) { seen.push_back(count); });
    q.produce("x");
    std::string item;
    q.consume(&item, nullptr, 1);
    q.finishProducing();
    q.finishConsuming();
    EXPECT_EQ(seen, c.expected) << "mode " << c.mode;
  }
}

TEST(ProducerConsumer, CallbackMayReenterTheQueue) {
  Queue q;
  std::uint64_t sizeInCallback = 99;
  q.setCallback(producer_consumer::ProducerSide, [&](std::uint64_t) { sizeInCallback = q.size(); });
  q.produce("x");
  EXPECT_EQ(sizeInCallback, 1u);
}

TEST(ProducerConsumer, ResetOpensANewLifecycle) {
  Queue q;
  std::future<bool> pending;
  q.produce("old", &pending);
  q.finishProducing(true, 5);

  q.reset(false);  // items survive, flags and status do not
  EXPECT_EQ(q.size(), 1u);
  EXPECT_FALSE(q.isProducingFinished());
  EXPECT_EQ(q.getStatus(), 0);
  EXPECT_EQ(q.produce("new"), Result::Success);

  q.reset(true);  // dropped items break their producers' promises
  EXPECT_EQ(q.size(), 0u);
  EXPECT_THROW(pending.get(), std::future_error);
}

TEST(ProducerConsumer, ResetKeepsABlockedConsumerWaitingToItsDeadline) {
  Queue q;
  std::atomic<bool> returned{false};
  Result result = Result::Success;
  auto start = Clock::now();
  std::thread consumer([&] {
    std::string item;
    result = q.consume(&item, nullptr, 150);
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_NO_THROW(q.reset(true));  // a waiting consumer does not hold the lock
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned);
  consumer.join();
  EXPECT_EQ(result, Result::Failure);
  EXPECT_GE(msSince(start), 150.0);
}

// An item whose move blocks, so that a consumer holds the queue's lock.
struct Blocking {
  std::binary_semaphore* entered = nullptr;
  std::binary_semaphore* release = nullptr;
  Blocking() = default;
  Blocking(Blocking&&) = default;
  Blocking& operator=(Blocking&& other) {
    if (other.entered != nullptr) {
      other.entered->release();
      other.release->acquire();
    }
    entered = other.entered;
    release = other.release;
    return *this;
  }
};

TEST(ProducerConsumer, ResetWhileInUseThrows) {
  ProducerConsumer<Blocking, bool, std::tuple<>, double, std::milli> q;
  std::binary_semaphore entered(0), release(0);
  Blocking item;
  item.entered = &entered;
  item.release = &release;
  q.produce(std::move(item));
  std::thread consumer([&q] {
    Blocking out;
    q.consume(&out, nullptr, 100);
  });
  entered.acquire();
  try {
    q.reset(true);
    ADD_FAILURE() << "reset succeeded while the queue was in use";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ProducerConsumer::reset - cannot start new lifecycle while instance is in use!");
  }
  release.release();
  consumer.join();
}

}  // namespace
