/*
 * Replaces the running program with the namespace launcher, passing it this executable's path and
 * the original arguments. The marker variable, inherited by the second run, makes that run return
 * at once.
 */
#include "updater/engine/main/testing/namespaces.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace updater::vehicle_world {
namespace {

// Set for the second run, so that it does not launch itself again.
constexpr const char* kInside = "UPD_TEST_IN_NAMESPACE";

}  // namespace

void reRunInNamespaces(int argc, char** argv) {
  if (std::getenv(kInside) != nullptr) return;
  ::setenv(kInside, "1", 1);
  std::string launcher = UPD_IN_NAMESPACE;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<char*> arguments{launcher.data(), const_cast<char*>(self.c_str())};
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  ::execv(launcher.c_str(), arguments.data());
  // execv returns only when the launcher could not be started, so the program ends here rather
  // than running outside its namespaces.
  std::perror("execv of the namespace launcher");
  std::exit(1);
}

}  // namespace updater::vehicle_world
