/*
 * Checks that the first signal fulfils the future from another thread, that later signals go to
 * the repeated hook after announce, and that empty handling is accepted.
 */
#include "common/process/shutdown_request.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

namespace edge_process {
namespace {

TEST(ShutdownRequest, TheFirstSignalReleasesTheWaiterLaterOnesFollowTheCallersRule) {
  std::mutex mutex;
  std::vector<std::string> events;  // guarded by mutex
  auto note = [&](std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  };
  // announce runs for every signal; repeated runs only for signals after the first, each time
  // after announce.
  ShutdownRequest request({
      .announce = [&](int signalNumber) { note("signal " + std::to_string(signalNumber)); },
      .repeated = [&](int signalNumber, const std::string& reason) {
        note("again " + std::to_string(signalNumber) + (reason.empty() ? "" : " with a reason"));
      },
  });
  std::future<void> future = request.future();

  std::thread signaller([&] { request.onSignal(SIGTERM); });
  // The first signal alone releases the waiter.
  future.wait();
  signaller.join();
  request.onSignal(SIGINT);
  request.onSignal(SIGTERM);

  // On Linux SIGTERM is 15 and SIGINT is 2; the reason is the future_error text, so it is never
  // empty here.
  EXPECT_EQ(events, (std::vector<std::string>{"signal 15", "signal 2", "again 2 with a reason", "signal 15",
                                              "again 15 with a reason"}));
}

TEST(ShutdownRequest, WorksWithoutHandling) {
  // Empty hooks are skipped, and the second signal's future_error is caught inside onSignal
  // instead of reaching the caller.
  ShutdownRequest request({});
  std::future<void> future = request.future();
  request.onSignal(SIGINT);
  request.onSignal(SIGINT);
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

}  // namespace
}  // namespace edge_process
