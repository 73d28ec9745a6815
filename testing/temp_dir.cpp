/*
 * Creates a uniquely named folder under /tmp with mkdtemp, throwing when that fails, and removes
 * it with all its contents on destruction, ignoring errors.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace edge_testing {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("TempDir - mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace edge_testing
