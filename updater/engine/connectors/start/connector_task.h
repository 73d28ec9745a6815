// What the engine's connector tasks share: their arguments, copied once, and
// the offer of a check trigger that never waits.
#pragma once

#include <string>

#include "updater/engine/connectors/grpc/connector_options.h"
#include "updater/engine/connectors/grpc/transport.h"
#include "updater/engine/runtime/trigger_slot.h"

namespace updater::trigger::start {

struct ConnectorTask {
  connectors::grpc::Transport& transport;
  std::string endpoint;
  runtime::SlotSender<std::string> check;
  connectors::grpc::ConnectorOptions options;
};

// Puts the trigger name into the check channel without waiting: true when it
// was taken; false, with the warning, when a check is already pending. A
// closed channel is a broken invariant: throws the fault text, ending the task.
bool offerCheck(const runtime::SlotSender<std::string>& check, const std::string& name, const char* fullWarning,
                const char* closedFault);

}  // namespace updater::trigger::start
