// The Ready state: the engine's idle wait for the next trigger.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "updater/engine/states/engine_state/rescheduled_state.h"
#include "updater/engine/states/update_context.h"
#include "updater/engine/trigger/channels.h"

namespace updater::states::ready {

// Waits without a time limit for the first trigger and names the state it
// leads to; the context is handed on unchanged and no timer is armed.
// Cancelling the wait takes no trigger: whatever arrived stays in its channel
// for the next Ready. Await the result at once: the context is copied when it
// starts, the receivers are used until it ends.
boost::asio::awaitable<RescheduledState> execute_ready_state(trigger::channels::Receivers& receivers,
                                                             const context::UpdateContext& context);

}  // namespace updater::states::ready
