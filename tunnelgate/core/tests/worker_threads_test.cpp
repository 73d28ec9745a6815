#include "tunnelgate/core/worker_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "testing/eventually.h"
#include "testing/process_usage.h"

namespace tunnel_gate {
namespace {

using namespace std::chrono_literals;

std::size_t own_threads() { return edge_testing::threadsNamed(::getpid(), Worker_threads::thread_name); }

// The thread of an ended job takes the next one; jobs at once get a thread
// each; a job's exception reaches its future.
TEST(WorkerThreads, ThreadOfAnEndedJobTakesTheNext) {
  Worker_threads threads(10s);
  std::thread::id first;
  threads.run([&] {
           first = std::this_thread::get_id();
           return true;
         })
      .wait();
  std::thread::id second;
  EXPECT_TRUE(threads
                  .run([&] {
                    second = std::this_thread::get_id();
                    return true;
                  })
                  .get());
  EXPECT_EQ(second, first);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id blocked;
  auto busy = threads.run([&, released] {
    blocked = std::this_thread::get_id();
    released.wait();
    return true;
  });
  std::thread::id beside;
  threads
      .run([&] {
        beside = std::this_thread::get_id();
        return false;
      })
      .wait();
  release.set_value();
  busy.wait();
  EXPECT_NE(beside, blocked);

  auto failed = threads.run([]() -> bool { throw std::runtime_error("job failed"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
}

// A thread that waited in vain ends and is joined; the owner's end does not
// wait for the waiting time to pass. Counted by their name, the threads of
// the libraries linked into this test are left out.
TEST(WorkerThreads, ThreadsThatWaitInVainEnd) {
  const std::size_t before = own_threads();
  {
    Worker_threads threads(50ms);
    threads.run([] { return true; }).wait();
    EXPECT_TRUE(edge_testing::eventually([&] {
      threads.join_ended();
      return own_threads() == before;
    }, 5s));
  }
  const auto begin = std::chrono::steady_clock::now();
  {
    Worker_threads threads(1h);
    threads.run([] { return true; }).wait();
    EXPECT_EQ(own_threads(), before + 1);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_EQ(own_threads(), before);
}

}  // namespace
}  // namespace tunnel_gate
