#include "updater/engine/states/flash_alert/flash_alert_handler.h"

#include "updater/common/log/log.h"

namespace updater::states::flash_alert {

boost::asio::awaitable<RescheduledState> FlashAlertHandler::execute_flash_alert_state(
    const context::UpdateContext& contextArgument, const vehicle_connector::vehicle_state::FlashAlert& alertArgument) const {
  const context::UpdateContext context = contextArgument;
  const auto alert = alertArgument;
  // Alerts are not acted upon yet: the module that raised one keeps running.
  UPD_INFO("updater::states::flash_alert", "Received Flashalert for '{}'. Ignoring because of bug2 #267366", alert.module);
  co_return RescheduledState{State::Ready{}, context, std::nullopt};
}

}  // namespace updater::states::flash_alert
