/*
 * Tests for the Ready state. With both a check and a reconcile trigger pending, two consecutive
 * Readies take one each, in either order. A Ready aborted just as a trigger arrives leaves that
 * trigger for the next Ready. A flash alert leads silently to FlashAlert, whose handler returns to
 * Ready and logs once. The fixture runs each Ready to its end on a fresh io_context over one
 * shared channel pair.
 */
#include "updater/engine/states/ready/ready.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "updater/common/log/capture_log.h"
#include "updater/engine/runtime/runtime.h"
#include "updater/engine/runtime/task_handle.h"
#include "updater/engine/states/flash_alert/flash_alert_handler.h"

namespace {

namespace asio = boost::asio;
using updater::states::RescheduledState;
using updater::states::State;
using updater::states::context::UpdateContext;

// A context with a pending update id and second_flag set, so that the tests can see it passed
// through unchanged.
UpdateContext pendingUpdate() {
  UpdateContext context;
  context.update.emplace();
  context.update->desired_state.update_id = "u-5";
  context.second_flag = 1;
  return context;
}

class ReadyState : public ::testing::Test {
 protected:
  // Expects a trigger to be queued already, because the result is read as soon as io.run()
  // returns.
  RescheduledState ready(const UpdateContext& context) {
    asio::io_context io;
    std::optional<RescheduledState> next;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { next = co_await updater::states::ready::execute_ready_state(m_channels.second, context); },
        asio::detached);
    io.run();
    return std::move(*next);
  }

  // first holds the senders and second the receivers. The pair lives for the whole test, so
  // triggers sent before a call are seen by the Readies that follow.
  std::pair<updater::trigger::channels::Senders, updater::trigger::channels::Receivers> m_channels =
      updater::trigger::channels::make();
};

TEST_F(ReadyState, PendingCheckAndReconcileAreTakenInBothOrdersByConsecutiveReadies) {
  const auto context = pendingUpdate();
  int checkFirst = 0;
  int reconcileFirst = 0;
  // Sixty runs give both orders a chance to appear; the checks after the loop need each order at
  // least once.
  for (int run = 0; run < 60; ++run) {
    updater::log::CaptureLog log;
    // A false result means the trigger was queued.
    ASSERT_FALSE(m_channels.first.check.trySend("Check"));
    ASSERT_FALSE(m_channels.first.reconcile.trySend("Reconcile"));
    const auto first = ready(context);
    const auto second = ready(context);
    // Whichever state was taken, the context must come back equal and no trigger may be carried
    // on.
    for (const auto& next : {first, second}) {
      EXPECT_EQ(next.context, context);
      EXPECT_FALSE(next.trigger);
    }
    // The info log order must match the order in which the two states were taken.
    if (first.state.is<State::Check>()) {
      ++checkFirst;
      EXPECT_TRUE(second.state.is<State::Reconcile>());
      EXPECT_EQ(log.texts(updater::log::Level::Info),
                (std::vector<std::string>{"Received Signal to update from Check", "Received Signal to reconcile"}));
    } else {
      ++reconcileFirst;
      EXPECT_TRUE(first.state.is<State::Reconcile>());
      EXPECT_TRUE(second.state.is<State::Check>());
      EXPECT_EQ(log.texts(updater::log::Level::Info),
                (std::vector<std::string>{"Received Signal to reconcile", "Received Signal to update from Check"}));
    }
  }
  EXPECT_GT(checkFirst, 0);
  EXPECT_GT(reconcileFirst, 0);
}

TEST_F(ReadyState, AnInterruptedReadyLeavesTheTriggerForTheNextOne) {
  // A one-thread runtime with a real task handle, so the Ready can be aborted from outside.
  updater::runtime::Runtime runtime(1);
  bool finished = false;
  auto interrupted = updater::runtime::spawn(runtime.executor(), [&]() -> asio::awaitable<void> {
    co_await updater::states::ready::execute_ready_state(m_channels.second, UpdateContext{});
    finished = true;
  });
  // The trigger arrives in the same moment as the interruption.
  asio::post(runtime.context(), [&] {
    // Nested post: by the time the inner handler runs, the spawned Ready is suspended in its wait.
    // The send and the abort then land in the same handler, before the Ready can resume.
    asio::post(runtime.context(), [&] {
      EXPECT_FALSE(m_channels.first.check.trySend("CloudConnector"));
      interrupted.abort();
    });
  });
  runtime.context().run();
  // The task ended through the abort, not by reaching the end of its body.
  EXPECT_TRUE(interrupted.isFinished());
  EXPECT_FALSE(finished);

  updater::log::CaptureLog log;
  // The trigger sent during the interruption is still queued, so this Ready takes it.
  EXPECT_TRUE(ready(UpdateContext{}).state.is<State::Check>());
  EXPECT_TRUE(log.contains("Received Signal to update from CloudConnector"));
}

TEST_F(ReadyState, AFlashAlertIsLoggedOnceAndLeadsBackToReady) {
  updater::log::CaptureLog log;
  const auto context = pendingUpdate();
  const updater::trigger::channels::FlashAlert alert{std::chrono::steady_clock::now(), "web-ui"};
  ASSERT_FALSE(m_channels.first.flash_alert.trySend(alert));
  const auto next = ready(context);
  const auto* flash = std::get_if<State::FlashAlert>(&next.state.value());
  ASSERT_NE(flash, nullptr);
  EXPECT_EQ(flash->alert, alert);
  // Ready logs nothing for a flash alert; the single log line comes from the handler.
  EXPECT_TRUE(log.records().empty());

  asio::io_context io;
  std::optional<RescheduledState> handled;
  // The handler is expected to return to Ready with the same context, no trigger and exactly one
  // record under its own target.
  const updater::states::flash_alert::FlashAlertHandler handler;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { handled = co_await handler.execute_flash_alert_state(next.context, flash->alert); },
      asio::detached);
  io.run();
  ASSERT_TRUE(handled);
  EXPECT_TRUE(handled->state.is<State::Ready>());
  EXPECT_EQ(handled->context, context);
  EXPECT_FALSE(handled->trigger);
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "updater::states::flash_alert");
  EXPECT_EQ(records[0].text, "Received Flashalert for 'web-ui'. Ignoring because of bug2 #267366");
}

}  // namespace
