#pragma once

#include <optional>
#include <string>

#include "updater/common/debug/debug_writer.h"
#include "updater/common/url/url.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/settings/settings.h"

namespace updater::states {

// The backend identity that the update backend's clients take. `base_url`
// follows the vehicle's latest backend URL: read it anew for each request.
struct BackendInfo {
  runtime::WatchReceiver<url::Url> base_url;
  std::string vin;
  std::optional<settings::Authentication> basic_authentication;
};

}  // namespace updater::states

namespace updater::runtime {

// "Receiver(\"<url>\")": the watched URL's current value, as the log shows URLs.
void debugFmt(debug::DebugWriter& w, const WatchReceiver<url::Url>& receiver);

}  // namespace updater::runtime
