// An operating-mode transition handed to the engine. KOFF and KON carry the
// sending side of a fresh confirmation channel of capacity zero: the engine
// hands a unit value over once it has completed the transition, and only then
// is the health connector answered.
#pragma once

#include <variant>

#include "updater/engine/runtime/rendezvous.h"

namespace health_connector_health {

struct Confirmed {};
using ConfirmationSender = updater::runtime::RendezvousSender<Confirmed>;
using ConfirmationReceiver = updater::runtime::RendezvousReceiver<Confirmed>;

// A shutdown request of the signal watcher; this client never sends it.
struct Shutdown {};
struct Koff {
  ConfirmationSender confirm;
};
struct Kon {
  ConfirmationSender confirm;
};

using OpModeTransition = std::variant<Shutdown, Koff, Kon>;
using TransitionSender = updater::runtime::RendezvousSender<OpModeTransition>;
using TransitionReceiver = updater::runtime::RendezvousReceiver<OpModeTransition>;

}  // namespace health_connector_health
