#include "proxy_support/signal_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace tunnel_gate {
namespace {

using Action = Signal_handler::Action;

// Runs in a child process: real signals, the real layer. Exits with the
// number of the first step whose action was not the expected one.
void signal_steps() {
  System_calls calls;
  Signal_handler handler;
  if (!handler.init(calls, Signal_handler::normal_operation)) std::exit(100);
  struct Step {
    int signal_number;  // 0: confirm_diagnostic_request
    Action expected;
  };
  const Step steps[] = {
      {SIGPIPE, Signal_handler::normal_operation},  // ignored: the process lives on
      {SIGUSR1, Signal_handler::diagnostic_request},
      {0, Signal_handler::normal_operation},
      {SIGTERM, Signal_handler::terminate},
      {SIGUSR1, Signal_handler::terminate},  // nothing overwrites terminate
      {SIGINT, Signal_handler::terminate},
  };
  int number = 1;
  for (const Step& step : steps) {
    if (step.signal_number == 0) {
      handler.confirm_diagnostic_request();
    } else {
      std::raise(step.signal_number);
    }
    if (handler.get_action() != step.expected) std::exit(number);
    ++number;
  }
  if (Signal_handler::request_resume() || Signal_handler::request_suspend()) std::exit(number);
  std::exit(0);
}

// Signals blocked on a prepared thread reach the process, not that thread.
void prepared_thread_steps() {
  System_calls calls;
  Signal_handler handler;
  if (!handler.init(calls, Signal_handler::normal_operation)) std::exit(100);
  sigset_t blocked;
  std::thread([&] {
    handler.prepare_thread(calls);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  }).join();
  std::exit(sigismember(&blocked, SIGTERM) == 1 && sigismember(&blocked, SIGUSR1) == 1 ? 0 : 1);
}

TEST(SignalHandlerDeathTest, SignalsSetTheActionAndSigpipeIsIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(signal_steps(), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(prepared_thread_steps(), ::testing::ExitedWithCode(0), "");
}

class Refusing_calls : public System_calls {
 public:
  bool os_set_signal_handler(Signal_handler_function, int) override { return false; }
};

TEST(SignalHandler, TransitionsOnlyFromTheirAction) {
  System_calls calls;
  Signal_handler handler;
  Refusing_calls refusing;
  EXPECT_FALSE(handler.init(refusing, Signal_handler::normal_operation));

  Signal_handler::m_action = Signal_handler::normal_operation;
  EXPECT_TRUE(Signal_handler::request_diagnostics());
  EXPECT_TRUE(Signal_handler::request_suspend());  // a suspend wins over a pending diagnostic request
  EXPECT_FALSE(Signal_handler::request_diagnostics());
  handler.confirm_diagnostic_request();
  EXPECT_EQ(handler.get_action(), Signal_handler::suspend);  // never a diagnostic request while suspended
  EXPECT_FALSE(Signal_handler::request_suspend());
  EXPECT_TRUE(Signal_handler::request_resume());
  EXPECT_EQ(handler.get_action(), Signal_handler::normal_operation);
  EXPECT_FALSE(Signal_handler::request_resume());
  EXPECT_TRUE(Signal_handler::request_terminate());
  EXPECT_FALSE(Signal_handler::request_terminate());
  EXPECT_FALSE(Signal_handler::request_resume());
  EXPECT_EQ(handler.get_action(), Signal_handler::terminate);
  Signal_handler::m_action = Signal_handler::normal_operation;
}

}  // namespace
}  // namespace tunnel_gate
