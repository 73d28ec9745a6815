// The engine's three trigger channels (check, reconcile, flash alert) and the
// receive of the Ready state. Check and reconcile have room for one trigger
// each. Flash alerts wait for Ready in order, a few of them: their sender, on
// the SDK's network thread, never waits for the engine, and an alert that
// finds the channel full is dropped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "updater/engine/runtime/notify.h"
#include "updater/engine/runtime/trigger_slot.h"
#include "updater/engine/vehicle_connector/vehicle_state/flash_alert.h"

namespace updater::trigger::channels {

using FlashAlert = vehicle_connector::vehicle_state::FlashAlert;

// Alerts are only logged, so a handful waiting is plenty.
constexpr std::size_t kFlashAlertCapacity = 8;

struct Senders {
  runtime::SlotSender<std::string> check;
  runtime::SlotSender<std::string> reconcile;
  runtime::SlotSender<FlashAlert> flash_alert;
};

struct CheckTrigger {
  std::string origin;
};
struct ReconcileTrigger {
  std::string text;
};
using Trigger = std::variant<CheckTrigger, ReconcileTrigger, FlashAlert>;

class Receivers {
 public:
  Receivers(runtime::SlotReceiver<std::string> checkReceiver, runtime::SlotReceiver<std::string> reconcileReceiver,
            runtime::SlotReceiver<FlashAlert> flashAlertReceiver, std::shared_ptr<runtime::Notify> doorbell)
      : check(std::move(checkReceiver)),
        reconcile(std::move(reconcileReceiver)),
        flash_alert(std::move(flashAlertReceiver)),
        m_doorbell(std::move(doorbell)) {}

  // The first pending trigger, polling the three channels from a random one
  // on (then check, reconcile, flash alert, wrapping); of the flash alerts
  // the oldest. Cancelling the wait takes nothing: every sent element stays
  // in its channel. A channel whose senders are all gone is a broken
  // invariant and ends the program.
  boost::asio::awaitable<Trigger> receive();

  runtime::SlotReceiver<std::string> check;
  runtime::SlotReceiver<std::string> reconcile;
  runtime::SlotReceiver<FlashAlert> flash_alert;

 private:
  std::optional<Trigger> poll(unsigned start);
  std::shared_ptr<runtime::Notify> m_doorbell;
};

std::pair<Senders, Receivers> make();

}  // namespace updater::trigger::channels
