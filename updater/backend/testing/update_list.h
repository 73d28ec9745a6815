// For tests: the body of an update list whose modules are images in a test
// registry, pulled with the given user's credentials and installed by
// deployd.
#pragma once

#include <string>
#include <vector>

namespace updater::backend_testing {

struct ListEntry {
  std::string name;
  std::string version;
  std::string repository;  // in the registry, e.g. "apps/alpha"
  std::string digest;      // of the image's manifest
  std::string imageId;     // its config digest
};

std::string updateList(const std::string& registryHost, const std::string& user, const std::string& password,
                       const std::vector<ListEntry>& modules);

}  // namespace updater::backend_testing
