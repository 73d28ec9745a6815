#include "testing/script_files.h"

#include <cstdio>
#include <fstream>

namespace edge_testing {

void writeFileAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  std::ofstream(temp) << text;
  std::rename(temp.c_str(), path.c_str());
}

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  // A line without its newline is one the peer is still writing: a large
  // record reaches the file in more than one write.
  while (std::getline(in, line) && !in.eof()) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace edge_testing
