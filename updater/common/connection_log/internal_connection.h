// One info line after each attempt to reach a local service, naming the
// endpoint with the address and port it stands for.
#pragma once

#include <string_view>

namespace updater::logging {

// connected: the channel to the endpoint was established. A host name is
// resolved here with a blocking lookup, whether or not the line is written.
void log_internal_connection(bool connected, std::string_view url);

}  // namespace updater::logging
