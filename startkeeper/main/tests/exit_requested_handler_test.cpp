/*
 * Drives ExitRequestedHandler with one signal per table row and checks three things: the lines it
 * logs, whether it runs the exit callback, and whether the source ends cancelled. A death test
 * checks that a termination signal on an already cancelled source with no callback ends the
 * process with status 1.
 */
#include "startkeeper/main/exit_requested_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "common/logging/testing/captured_messages.h"
#include "startkeeper/shared/exit_callback.h"

namespace {

TEST(ExitRequestedHandlerTest, SignalsCancelAndRunTheCallback) {
  logging::testing::installProcessLogger("StKp");
  logging::testing::CapturedMessages log;
  const struct {
    int signal;
    bool cancelledBefore;
    std::vector<std::string> lines;
    bool ranCallback;
  } rows[] = {
      {SIGHUP, false, {"Caught exit request signal 1"}, false},
      {SIGTERM,
       false,
       {"Caught exit request signal 15", "Termination signal in active state. Cancelling and exiting ..."},
       true},
      {SIGINT, true, {"Caught exit request signal 2", "Termination requested. Exiting..."}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.signal);
    auto source = CancellationTokenSource::create();
    if (row.cancelledBefore) source->Cancel();
    installSignalHandler(source);
    int calls = 0;
    // The callback captures a local counter, so it is cleared at the end of each row, before that
    // counter goes away.
    setExitCallback([&calls] { ++calls; });
    log.clear();
    ExitRequestedHandler(row.signal);
    std::vector<std::string> lines;
    for (const auto& m : log.messages()) {
      // Keeps lines without "ancel" plus any with "Termination". The source's own "Cancelling
      // token source..." and "Token source cancelled." lines drop out, while the handler's
      // "Termination signal in active state. Cancelling and exiting ..." stays.
      if (m.find("ancel") == std::string::npos || m.find("Termination") != std::string::npos) lines.push_back(m);
    }
    EXPECT_EQ(lines, row.lines);
    EXPECT_EQ(calls, row.ranCallback ? 1 : 0);
    EXPECT_EQ(source->isCancelled(), row.cancelledBefore || row.ranCallback);
    setExitCallback({});
  }
  installSignalHandler(nullptr);
}

TEST(ExitRequestedHandlerDeathTest, WithoutACallbackASecondSignalEndsTheProcessWithStatus1) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto source = CancellationTokenSource::create();
  source->Cancel();
  installSignalHandler(source);
  setExitCallback({});
  EXPECT_EXIT(ExitRequestedHandler(SIGTERM), ::testing::ExitedWithCode(1), "");
  installSignalHandler(nullptr);
}

}  // namespace
