/*
 * Tests the off-state helpers on the fixture's runtime. confirm_suspension and confirm_resumption
 * must warn and still return when the health client does not take a confirmation.
 * wait_for_interrupt_state and wait_for_resumption must react to KON, KOFF and Shutdown
 * transitions, and the signal watcher and health monitor must turn SIGTERM and SIGINT into
 * Shutdown transitions. Transitions and confirmations travel over rendezvous channels, and a send
 * ends only once the other side takes it. The fixture's run drives the io context from the test
 * thread until a coroutine body ends, and each test then checks the captured log.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>

#include "testing/free_port.h"
#include "updater/common/log/capture_log.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/rendezvous.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/start/health_monitor.h"
#include "updater/engine/start/off.h"

namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace hc = health_connector_health;
using updater::log::CaptureLog;
using updater::log::Level;
namespace off = updater::states::off;

// A health client's responder in miniature: takes the engine's confirmation
// and records it, or keeps the channel open without taking anything.
struct Responder {
  // Optional so that a case can reset it, which drops the receiving end and makes the engine's
  // send see a disconnect.
  std::optional<hc::ConfirmationReceiver> receiver;
  bool confirmed = false;

  asio::awaitable<void> take() {
    // Waits for one confirmation; a receive result that tests false, as when the channel closes,
    // leaves confirmed false.
    if (auto value = co_await receiver->receive()) confirmed = true;
  }
};

class UpdOffTest : public ::testing::Test {
 protected:
  // Runs the body on the runtime until it ends.
  template <typename F>
  void run(F body) {
    bool done = false;
    // The completion handler rethrows the body's exception, so it escapes run_one_for and fails
    // the test instead of vanishing; done is set only when the body ends without an error.
    asio::co_spawn(runtime_.context(), body(), [&done](const std::exception_ptr& error) {
      if (error) std::rethrow_exception(error);
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // restart is needed because the context stops whenever it runs out of work, and a stopped
      // context returns from run_one_for at once; each pass runs at most one handler or waits up
      // to 100 ms, until done or the 10 s limit.
      runtime_.context().restart();
      runtime_.context().run_one_for(100ms);
    }
    // An ASSERT inside a helper only leaves run, so callers that must stop on a hang wrap run in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(done);
  }

  // A fresh confirmation channel whose receiver a responder task holds.
  hc::ConfirmationSender confirmation(Responder& responder, bool answers = true) {
    // The take task holds the responder by reference, so the responder must outlive it; with
    // answers false the receiver is held but nobody receives, so an engine's send waits until its
    // timeout, as the time-out case shows.
    auto channel = updater::runtime::makeRendezvous<hc::Confirmed>(runtime_.executor());
    responder.receiver.emplace(std::move(channel.second));
    if (answers) updater::runtime::spawn(runtime_.executor(), [&responder] { return responder.take(); });
    return channel.first;
  }

  updater::runtime::Runtime runtime_{1};
  // Collects log lines that tests query by level, text or count; table cases clear it so that each
  // case sees only its own lines.
  CaptureLog log_;
};

// Each case pairs a direction with a peer behaviour and the single warning expected; the 1 s
// passed below is the timeout that the time-out text reports.
TEST_F(UpdOffTest, ConfirmationWarnsWhenNotTakenAndTransitionsAnyway) {
  // Takes answers, Silent holds the receiver without answering, GoneBefore drops it before the
  // send, GoesWhileWaiting drops it 20 ms into the wait.
  enum class Peer { Takes, Silent, GoneBefore, GoesWhileWaiting };
  struct Case {
    const char* name;
    bool suspension;
    Peer responder;
    std::string warning;  // empty: none
  };
  const std::vector<Case> cases = {
      {"taken", true, Peer::Takes, ""},
      {"time-out", true, Peer::Silent,
       "Timeout sending confirmation for 'Suspended' mode transition after 1 seconds. Will still transition to "
       "'Suspended' mode."},
      {"vanished", false, Peer::GoneBefore,
       "Disconnected sending 'Resumed' mode transition. Will still transition to 'Resumed' mode."},
      {"vanishes while waiting", true, Peer::GoesWhileWaiting,
       "Disconnected sending 'Suspended' mode transition. Will still transition to 'Suspended' mode."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so warnings from an earlier case are not counted.
    log_.clear();
    Responder responder;
    // Only the taking peer gets a take task; the others keep or drop the receiver below.
    auto sender = confirmation(responder, c.responder == Peer::Takes);
    if (c.responder == Peer::GoneBefore) responder.receiver.reset();
    // The drop is scheduled rather than done now, so it lands while confirm_suspension already
    // waits within its 1 s.
    if (c.responder == Peer::GoesWhileWaiting) {
      updater::runtime::spawn(runtime_.executor(), [&responder]() -> asio::awaitable<void> {
        co_await updater::runtime::sleepFor(20ms);
        responder.receiver.reset();
      });
    }
    const auto started = std::chrono::steady_clock::now();
    run([&]() -> asio::awaitable<void> {
      if (c.suspension) {
        co_await off::confirm_suspension(sender, 1s);
      } else {
        co_await off::confirm_resumption(sender, 1s);
      }
    });
    EXPECT_EQ(responder.confirmed, c.responder == Peer::Takes);
    const auto warnings = log_.texts(Level::Warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
      // A taken confirmation must not wait out the timeout: start to end stays under 1 s.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
}

// Running engine: the KON is confirmed on arrival and logged as a resume while not suspended, then
// the KOFF ends the wait with Suspend carrying the same context; the KOFF's responder has no take
// task, so it stays unconfirmed.
TEST_F(UpdOffTest, RunningEngineConfirmsKonAtOnceAndSuspendsOnKoffWithItsContext) {
  auto channel = updater::runtime::makeRendezvous<hc::OpModeTransition>(runtime_.executor());
  auto receiver = std::move(channel.second);
  Responder konResponder;
  Responder koffResponder;
  updater::states::context::UpdateContext context;
  // A non-default value, so the equality check afterwards shows the given context was carried
  // rather than a fresh one.
  context.first_flag = 3;
  std::optional<off::Interruption> interruption;
  std::vector<std::string> order;
  updater::runtime::spawn(runtime_.executor(), [&]() -> asio::awaitable<void> {
    hc::OpModeTransition kon = hc::Kon{confirmation(konResponder)};
    // Ends only once the wait takes the transition, so the KOFF goes out after the KON was handed
    // over.
    co_await channel.first.send(std::move(kon));
    order.push_back("kon taken");
    hc::OpModeTransition koff = hc::Koff{confirmation(koffResponder, false)};
    co_await channel.first.send(std::move(koff));
  });
  ASSERT_NO_FATAL_FAILURE(run([&]() -> asio::awaitable<void> {
    interruption = co_await off::wait_for_interrupt_state(receiver, context);
  }));
  ASSERT_TRUE(interruption);
  // get_if yields nullptr when the interruption holds another alternative, which the next
  // assertion rejects.
  auto* suspend = std::get_if<off::Suspend>(&*interruption);
  ASSERT_NE(suspend, nullptr);
  EXPECT_EQ(suspend->context, context);
  EXPECT_TRUE(konResponder.confirmed);
  EXPECT_FALSE(koffResponder.confirmed);  // only after the resources are freed
  EXPECT_TRUE(log_.contains("Received resume, but was not suspended."));

  // A shutdown request while running ends the wait without any confirmation.
  updater::runtime::spawn(runtime_.executor(), [&]() -> asio::awaitable<void> {
    hc::OpModeTransition shutdown = hc::Shutdown{};
    co_await channel.first.send(std::move(shutdown));
  });
  // The same receiver and context serve a second wait, now ended by the Shutdown.
  ASSERT_NO_FATAL_FAILURE(run([&]() -> asio::awaitable<void> {
    interruption = co_await off::wait_for_interrupt_state(receiver, context);
  }));
  EXPECT_TRUE(std::holds_alternative<off::ShutdownRequested>(*interruption));
}

// Stands for another state's body: finishes after the given time with true.
asio::awaitable<bool> stateRunsFor(std::chrono::milliseconds duration) {
  co_await updater::runtime::sleepFor(duration);
  co_return true;
}

// The state beside the wait ends while a KON's confirmation still waits for
// the health client's responder (whose task may start late): the wait is cut
// off, yet the confirmation still reaches the responder.
TEST_F(UpdOffTest, KonConfirmationOutlivesTheWaitCutOffByTheEndOfAState) {
  auto channel = updater::runtime::makeRendezvous<hc::OpModeTransition>(runtime_.executor());
  auto receiver = std::move(channel.second);
  Responder konResponder;
  // No take task yet, so while the race runs the KON's confirmation has no taker.
  auto konConfirmation = confirmation(konResponder, false);
  updater::runtime::spawn(runtime_.executor(), [&]() -> asio::awaitable<void> {
    hc::OpModeTransition kon = hc::Kon{std::move(konConfirmation)};
    co_await channel.first.send(std::move(kon));
  });
  const updater::states::context::UpdateContext context;
  run([&]() -> asio::awaitable<void> {
    auto waiting = off::wait_for_interrupt_state(receiver, context);
    auto state = stateRunsFor(200ms);
    // The state branch ends after 200 ms while the wait, having handled the KON, is still pending,
    // so the race's first result is empty.
    const auto raced = co_await updater::runtime::raceBoth(std::move(waiting), std::move(state));
    EXPECT_FALSE(raced.first);
  });
  EXPECT_TRUE(log_.contains("Received resume, but was not suspended."));
  // A take started only now still gets the confirmation, so its send went on after the wait that
  // received the KON was cut off.
  ASSERT_NO_FATAL_FAILURE(run([&]() -> asio::awaitable<void> { co_await konResponder.take(); }));
  EXPECT_TRUE(konResponder.confirmed);
}

// Suspended engine: a second KOFF is confirmed at once and logged, a KON ends the wait and hands
// its confirmation sender back for the caller to send, and a Shutdown ends the wait with nothing.
TEST_F(UpdOffTest, SuspendedEngineConfirmsASecondKoffAndResumesOnKonOrEndsOnShutdown) {
  auto channel = updater::runtime::makeRendezvous<hc::OpModeTransition>(runtime_.executor());
  auto receiver = std::move(channel.second);
  Responder koffResponder;
  Responder konResponder;
  std::optional<hc::ConfirmationSender> resumption;
  updater::runtime::spawn(runtime_.executor(), [&]() -> asio::awaitable<void> {
    hc::OpModeTransition koff = hc::Koff{confirmation(koffResponder)};
    co_await channel.first.send(std::move(koff));
    hc::OpModeTransition kon = hc::Kon{confirmation(konResponder)};
    co_await channel.first.send(std::move(kon));
  });
  ASSERT_NO_FATAL_FAILURE(
      run([&]() -> asio::awaitable<void> { resumption = co_await off::wait_for_resumption(receiver); }));
  ASSERT_TRUE(resumption);
  EXPECT_TRUE(koffResponder.confirmed);
  EXPECT_TRUE(log_.contains("Received suspend, but was already suspended."));
  EXPECT_FALSE(konResponder.confirmed);  // the engine confirms after its own log line
  ASSERT_NO_FATAL_FAILURE(run([&]() -> asio::awaitable<void> { co_await off::confirm_resumption(*resumption); }));
  EXPECT_TRUE(konResponder.confirmed);

  updater::runtime::spawn(runtime_.executor(), [&]() -> asio::awaitable<void> {
    hc::OpModeTransition shutdown = hc::Shutdown{};
    co_await channel.first.send(std::move(shutdown));
  });
  ASSERT_NO_FATAL_FAILURE(
      run([&]() -> asio::awaitable<void> { resumption = co_await off::wait_for_resumption(receiver); }));
  // An empty result marks the shutdown, as against the sender a KON yields.
  EXPECT_FALSE(resumption);
}

// Each raised signal makes the watcher ring the notify and hand over one Shutdown, and it logs
// once per signal.
TEST_F(UpdOffTest, SignalWatcherRingsAndHandsOverAShutdownForEachSignal) {
  auto channel = updater::runtime::makeRendezvous<hc::OpModeTransition>(runtime_.executor());
  auto receiver = std::move(channel.second);
  auto rung = std::make_shared<updater::runtime::Notify>();
  // Registering both signals with a signal_set on this context delivers them as handlers to the
  // watcher instead of to the default action, which ends the process.
  auto signals = std::make_shared<asio::signal_set>(runtime_.context(), SIGTERM, SIGINT);
  auto watcher = updater::runtime::spawn(
      runtime_.executor(), [&] { return updater::trigger::health::check_signals(signals, channel.first, rung); });
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    std::optional<hc::OpModeTransition> taken;
    run([&]() -> asio::awaitable<void> {
      ::raise(number);
      // Waits for the ring, then takes the Shutdown the watcher hands over for this signal.
      co_await rung->notified();
      taken = co_await receiver.receive();
    });
    ASSERT_TRUE(taken);
    EXPECT_TRUE(std::holds_alternative<hc::Shutdown>(*taken));
  }
  EXPECT_EQ(log_.count("Received shutdown signal"), 2u);
  // After the abort, poll runs whatever handlers are ready without blocking, before the fixture's
  // runtime goes away.
  watcher.abort();
  runtime_.context().poll();
}

// A spawned task runs at once up to its first wait, so a health client whose
// first attempt fails without waiting has logged it and asked for its pause
// before the monitor's start returns. A shutdown signal from then on (here
// raised from that pause) is the watcher's, not the default action's, which
// would end the process.
TEST_F(UpdOffTest, HealthMonitorTakesTheSignalsOverBeforeTheHealthClientRuns) {
  connectors::grpc::Transport transport;
  auto channel = updater::runtime::makeRendezvous<hc::OpModeTransition>(runtime_.executor());
  auto receiver = std::move(channel.second);
  auto rung = std::make_shared<updater::runtime::Notify>();
  updater::trigger::health::MonitorOptions options;
  // A free loopback port with nothing listening, so connecting fails; with connectTimeout 0 the
  // first attempt fails without waiting.
  options.endpoint = "http://" + edge_testing::freeLoopbackEndpoint();
  options.health.connectTimeout = 0s;
  // Shared so every copy of the sleep hook sees one flag; SIGTERM is raised on the first pause
  // only.
  auto raised = std::make_shared<bool>(false);
  options.health.sleep = [raised](std::chrono::steady_clock::duration pause) {
    if (!*raised) {
      *raised = true;
      ::raise(SIGTERM);
    }
    return updater::runtime::sleepFor(pause);
  };
  std::vector<updater::runtime::TaskHandle> tasks;
  std::optional<hc::OpModeTransition> taken;
  run([&]() -> asio::awaitable<void> {
    tasks = updater::trigger::health::start_health_monitor(runtime_.executor(), transport, channel.first, rung,
                                                            options);
    co_await rung->notified();
    taken = co_await receiver.receive();
  });
  EXPECT_TRUE(*raised);
  // The health client logged its failed attempt and asked for its pause before the signal was
  // raised.
  EXPECT_TRUE(log_.contains("Reconnect to health connector after 4 seconds"));
  ASSERT_TRUE(taken);
  EXPECT_TRUE(std::holds_alternative<hc::Shutdown>(*taken));
  // Every task the monitor started is aborted before the remaining handlers are polled.
  for (auto& task : tasks) task.abort();
  runtime_.context().poll();
}

}  // namespace
