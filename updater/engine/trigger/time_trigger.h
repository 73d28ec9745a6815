// A one-shot timer: after `interval` it tries to put `message` into its
// trigger channel without waiting.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/runtime/trigger_slot.h"

namespace updater::trigger {

struct TimeTrigger {
  std::string name;
  std::chrono::steady_clock::duration interval;
  std::string message;
  runtime::SlotSender<std::string> sender;

  // The timer task's body. A full channel drops the message; a channel
  // without receiver is a broken invariant and ends the program.
  boost::asio::awaitable<void> execute() const;
};

// "TimeTrigger { name: \"Check\", interval: 7200s, message: \"Check\", sender: Sender { .. } }".
void debugFmt(debug::DebugWriter& w, const TimeTrigger& trigger);

// The first check of a cycle: "check" one second after the start.
TimeTrigger firstCheck(runtime::SlotSender<std::string> sender);

}  // namespace updater::trigger
