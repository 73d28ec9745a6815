// The FlashAlert handle state: a flash alert is only logged, then the engine
// is Ready again.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "updater/engine/states/engine_state/rescheduled_state.h"
#include "updater/engine/states/update_context.h"
#include "updater/engine/vehicle_connector/vehicle_state/flash_alert.h"

namespace updater::states::flash_alert {

class FlashAlertHandler {
 public:
  // Await the result at once: the arguments are copied when it starts.
  boost::asio::awaitable<RescheduledState> execute_flash_alert_state(
      const context::UpdateContext& context, const vehicle_connector::vehicle_state::FlashAlert& alert) const;
};

}  // namespace updater::states::flash_alert
