// The health connector's answer of the NotifySleep exchange.
#pragma once

#include <string_view>

#include "updater/common/error/error.h"

namespace updater::health_connector_messages {

// Reads one answer line: an object with exactly one "NotifySleepDone" member
// (other members are ignored) or a one-element array, whose value is any
// object or an empty array. Only white space may follow.
Result<void> parse_notify_sleep_done(std::string_view line);

}  // namespace updater::health_connector_messages
