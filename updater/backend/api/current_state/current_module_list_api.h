// What the current-modules report sends: the baseline (its hash and entries)
// and the modules that run now.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace updater::api::current_state {

struct CurrentModuleApi {
  std::string name;
  std::string version;
  friend bool operator==(const CurrentModuleApi&, const CurrentModuleApi&) = default;
};

struct CurrentModuleListApi {
  std::string hash;
  std::map<std::string, std::string> baseline;
  std::vector<CurrentModuleApi> modules;
  friend bool operator==(const CurrentModuleListApi&, const CurrentModuleListApi&) = default;
};

// {"hash": ..., "baseline": {...}, "modules": [{"name": ..., "version": ...}]}
nlohmann::ordered_json toJson(const CurrentModuleListApi& list);

}  // namespace updater::api::current_state
