// The request of the NotifySleep exchange: the modules about to stop.
#pragma once

#include <string>
#include <vector>

#include "updater/common/debug/debug_writer.h"

namespace updater::health_connector_messages {

struct NotifySleep {
  std::vector<std::string> module_names;
};

struct NotifySleepMessage {
  NotifySleep notify_sleep;

  // {"NotifySleep":{"moduleNames":[...]}}, compact.
  std::string to_json() const;
};

void debugFmt(debug::DebugWriter& w, const NotifySleep& message);
// NotifySleepMessage { notify_sleep: NotifySleep { module_names: [...] } }
void debugFmt(debug::DebugWriter& w, const NotifySleepMessage& message);

}  // namespace updater::health_connector_messages
