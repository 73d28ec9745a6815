#pragma once

#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/runtime/trigger_slot.h"
#include "updater/engine/states/engine_state/rescheduled_state.h"
#include "updater/engine/states/state_orchestrator/schedule/reschedule_time.h"

namespace updater::states::state_orchestrator::schedule {

// What a state's execution yields: next state, next context and, for a state
// that wants to run again later, the time until then.
struct Execution {
  State state;
  context::UpdateContext context;
  std::optional<RescheduleTime> time;
};

// Runs Check or Reconcile and arms its timer for the next run.
class Rescheduler {
 public:
  Rescheduler(runtime::SlotSender<std::string> sender, std::string name)
      : m_sender(std::move(sender)), m_name(std::move(name)) {}

  boost::asio::awaitable<RescheduledState> reschedule(boost::asio::awaitable<Execution> execution) const;

 private:
  runtime::SlotSender<std::string> m_sender;
  std::string m_name;
};

}  // namespace updater::states::state_orchestrator::schedule
