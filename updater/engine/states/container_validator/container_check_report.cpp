/*
 * Renders the consistency check records in two forms. The debugFmt overloads write each struct's
 * fields by name into a DebugWriter for log output, with the lists in a set formatted through the
 * element overloads. toJson builds the body the consistency report sends, from docker_check and
 * module_json_check only. ordered_json keeps keys in insertion order, so "missing" always precedes
 * "alien" and "docker_check" precedes "module_json_check".
 */
#include "updater/engine/states/container_validator/container_check_report.h"

namespace updater::states::container_validator {
namespace {

// Overload used by setJson for ModuleCheckSet entries; the next one serves ContainerCheckSet
// entries.
nlohmann::ordered_json toJson(const ModuleInfo& info) {
  return nlohmann::ordered_json{{"name", info.name}, {"version", info.version}};
}

nlohmann::ordered_json toJson(const ContainerInfo& info) {
  return nlohmann::ordered_json{{"name", info.name}, {"image_id", info.image_id}};
}

// Serves both set types through the toJson overloads above. Each list starts as array(), so an
// empty set is sent as "[]" rather than null.
template <typename Set>
nlohmann::ordered_json setJson(const Set& set) {
  nlohmann::ordered_json missing = nlohmann::ordered_json::array();
  for (const auto& entry : set.missing) missing.push_back(toJson(entry));
  nlohmann::ordered_json alien = nlohmann::ordered_json::array();
  for (const auto& entry : set.alien) alien.push_back(toJson(entry));
  return nlohmann::ordered_json{{"missing", std::move(missing)}, {"alien", std::move(alien)}};
}

}  // namespace

void debugFmt(debug::DebugWriter& w, const ModuleInfo& info) {
  debug::DebugStruct(w, "ModuleInfo").field("name", info.name).field("version", info.version).finish();
}

void debugFmt(debug::DebugWriter& w, const ContainerInfo& info) {
  debug::DebugStruct(w, "ContainerInfo").field("name", info.name).field("image_id", info.image_id).finish();
}

void debugFmt(debug::DebugWriter& w, const ModuleCheckSet& set) {
  debug::DebugStruct(w, "ModuleCheckSet").field("missing", set.missing).field("alien", set.alien).finish();
}

void debugFmt(debug::DebugWriter& w, const ContainerCheckSet& set) {
  debug::DebugStruct(w, "ContainerCheckSet").field("missing", set.missing).field("alien", set.alien).finish();
}

// manifest_hash appears only here, not in toJson.
void debugFmt(debug::DebugWriter& w, const ContainerCheckReport& report) {
  debug::DebugStruct(w, "ContainerCheckReport")
      .field("manifest_hash", report.manifest_hash)
      .field("docker_check", report.docker_check)
      .field("module_json_check", report.module_json_check)
      .finish();
}

nlohmann::ordered_json toJson(const ContainerCheckReport& report) {
  return nlohmann::ordered_json{{"docker_check", setJson(report.docker_check)},
                                {"module_json_check", setJson(report.module_json_check)}};
}

}  // namespace updater::states::container_validator
