/*
 * Builds a test update list as JSON text. Each entry becomes a module that is pulled by manifest
 * digest from the registry with the given credentials and installed by corVane. The modules sit
 * under a header with a fixed hash.
 */
#include "updater/backend/testing/update_list.h"

#include <nlohmann/json.hpp>

namespace updater::backend_testing {

std::string updateList(const std::string& registryHost, const std::string& user, const std::string& password,
                       const std::vector<ListEntry>& modules) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& m : modules) {
    // For example, host "reg:5000", repository "apps/alpha" and digest "sha256:ab" give
    // "reg:5000/apps/alpha@sha256:ab".
    items.push_back({{"name", m.name},
                     {"version", m.version},
                     {"downloader",
                      {{"Oci",
                        {{"registry", registryHost + "/" + m.repository + "@" + m.digest},
                         {"credentials", {{"server", registryHost}, {"username", user}, {"password", password}}},
                         {"imageId", m.imageId}}}}},
                     {"installer", {{"corVane", nlohmann::json::object()}}}});
  }
  return nlohmann::json{{"modules", items}, {"header", {{"modules", {{"hash", "h"}}}}}}.dump();
}

}  // namespace updater::backend_testing
