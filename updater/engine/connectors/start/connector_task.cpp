/*
 * Offers a check trigger without blocking, and trySend's result decides the outcome: accepted,
 * dropped with a warning when the channel is full, or an exception for any other refusal.
 */
#include "updater/engine/connectors/start/connector_task.h"

#include <stdexcept>

#include "updater/common/log/log.h"

namespace updater::trigger::start {

bool offerCheck(const runtime::SlotSender<std::string>& check, const std::string& name, const char* fullWarning,
                const char* closedFault) {
  // An empty result means the name was taken; otherwise it holds the reason the send was refused.
  const auto refused = check.trySend(name);
  if (!refused) return true;
  if (*refused == runtime::SendError::Full) {
    UPD_WARN("updater::trigger::start", "{}", fullWarning);
    return false;
  }
  // Any refusal other than Full ends up here.
  throw std::runtime_error(closedFault);
}

}  // namespace updater::trigger::start
