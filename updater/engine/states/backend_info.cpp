#include "updater/engine/states/backend_info.h"

namespace updater::runtime {

void debugFmt(debug::DebugWriter& w, const WatchReceiver<url::Url>& receiver) {
  debug::DebugTuple(w, "Receiver").field(receiver.borrow().href()).finish();
}

}  // namespace updater::runtime
