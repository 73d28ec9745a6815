/*
 * Runs a one-shot time trigger. execute logs, sleeps for the interval, logs again and tries a
 * non-blocking send. If the send succeeds, the task ends. A full channel is logged and the message
 * dropped. Any other send error ends the program. The debug form shows the sender only as a fixed
 * placeholder.
 */
#include "updater/engine/trigger/time_trigger.h"

#include "updater/common/debug/duration.h"
#include "updater/common/log/log.h"
#include "updater/engine/runtime/panic.h"
#include "updater/engine/runtime/sleep.h"

namespace updater::trigger {

namespace {
constexpr std::string_view kTarget = "updater::trigger";
}

boost::asio::awaitable<void> TimeTrigger::execute() const {
  UPD_DEBUG(kTarget, "Timetrigger scheduled for {}", name);
  co_await runtime::sleepFor(interval);
  UPD_DEBUG(kTarget, "Timetrigger fired for {}", name);
  const auto error = sender.trySend(message);
  // trySend returns nullopt on success.
  if (!error) co_return;
  if (*error == runtime::SendError::Full) {
    UPD_DEBUG(kTarget, "channel is full for {}", debug::debugString(*this));
    co_return;
  }
  // Reached for any send error other than Full.
  runtime::fatal("sender is disconnected for " + debug::debugString(*this));
}

void debugFmt(debug::DebugWriter& w, const TimeTrigger& t) {
  debug::DebugStruct(w, "TimeTrigger")
      .field("name", t.name)
      .field("interval", debug::DebugDuration{t.interval})
      .field("message", t.message)
      .field("sender", debug::Verbatim{"Sender { .. }"})
      .finish();
}

TimeTrigger firstCheck(runtime::SlotSender<std::string> sender) {
  return TimeTrigger{"First Check", std::chrono::seconds(1), "check", std::move(sender)};
}

}  // namespace updater::trigger
