// Files through which tests script their simulated peers and read what the
// peers recorded.
#pragma once

#include <string>
#include <vector>

namespace edge_testing {

// Written beside the path and renamed into place, so a peer that reads the
// file anew for each request never sees half of it.
void writeFileAtomically(const std::string& path, const std::string& text);

// The file's non-empty lines, in order ("" file: none), without a last line
// that has no newline yet: peers append whole records, one a line, and a
// record being written is left for the next read.
std::vector<std::string> readLines(const std::string& path);

}  // namespace edge_testing
