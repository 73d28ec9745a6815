/*
 * Debug-formats a URL watch receiver by its current value, rendered through url::shown.
 */
#include "updater/engine/states/backend_info.h"

#include "updater/common/url/shown_url.h"

namespace updater::runtime {

void debugFmt(debug::DebugWriter& w, const WatchReceiver<url::Url>& receiver) {
  debug::DebugTuple(w, "Receiver").field(url::shown(receiver.borrow())).finish();
}

}  // namespace updater::runtime
