/*
 * Writes the info line for a request to an outside endpoint: the name comes from host_text and the
 * URL's scheme stands where the internal line puts a port, since no address is looked up.
 */
#include "updater/common/connection_log/external_connection.h"

#include "updater/common/connection_log/host_text.h"
#include "updater/common/log/log.h"

namespace updater::logging {

void log_external_connection(bool reached, std::string_view url) {
  constexpr const char* kTarget = "updater::logging";
  // Returns before parsing when the info level is off for this target.
  if (!log::enabled(log::Level::Info, kTarget)) return;
  const auto parsed = url::Url::parse(url);
  const std::string host = host_text(parsed);
  const std::string scheme = parsed ? parsed->scheme() : std::string();
  if (reached) {
    UPD_INFO(kTarget, "Connected Vantor to {} on IP <unresolved> on port {}", host, scheme);
  } else {
    UPD_INFO(kTarget, "Connection attempt of Vantor to {} on IP <unresolved> on port {} not succeeded", host, scheme);
  }
}

}  // namespace updater::logging
