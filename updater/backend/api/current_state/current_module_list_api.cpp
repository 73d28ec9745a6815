/*
 * Builds the report's JSON with its keys in the order hash, baseline, modules.
 */
#include "updater/backend/api/current_state/current_module_list_api.h"

namespace updater::api::current_state {

nlohmann::ordered_json toJson(const CurrentModuleListApi& list) {
  nlohmann::ordered_json baseline = nlohmann::ordered_json::object();
  // Baseline keys come out sorted, as the std::map holds them; modules keep their given order.
  for (const auto& [name, value] : list.baseline) baseline[name] = value;
  nlohmann::ordered_json modules = nlohmann::ordered_json::array();
  for (const auto& module : list.modules) {
    modules.push_back(nlohmann::ordered_json{{"name", module.name}, {"version", module.version}});
  }
  return nlohmann::ordered_json{{"hash", list.hash}, {"baseline", std::move(baseline)}, {"modules", std::move(modules)}};
}

}  // namespace updater::api::current_state
