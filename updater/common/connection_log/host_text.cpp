/*
 * Gives the parsed host, or "unknown" when parsing failed or the URL has no host.
 */
#include "updater/common/connection_log/host_text.h"

namespace updater::logging {

std::string host_text(const Result<url::Url>& parsed) {
  return parsed && parsed->hasHost() ? parsed->host() : std::string("unknown");
}

}  // namespace updater::logging
