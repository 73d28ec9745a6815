// Simulated peers written in Python record raw bytes as Latin-1 text (one
// code point per byte); read back as JSON that text is UTF-8. This turns it
// into the bytes again.
#pragma once

#include <string>

namespace edge_testing {

std::string latin1Bytes(const std::string& utf8);

}  // namespace edge_testing
