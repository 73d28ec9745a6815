#pragma once

#include <string>

namespace connectors::diag_connector {

// The name of a registration answer's result code; a number outside 0-6 reads as NotSpecified.
std::string resultCodeName(int code);

}  // namespace connectors::diag_connector
