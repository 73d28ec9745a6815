// One info line after each request of the update backend's HTTPS clients,
// naming the endpoint; the scheme stands where the port goes.
#pragma once

#include <string_view>

namespace updater::logging {

// reached: the request got an answer (any status) rather than failing before one.
void log_external_connection(bool reached, std::string_view url);

}  // namespace updater::logging
