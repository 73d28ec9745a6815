// The records of the container validation's consistency check. Each list is a
// difference of sets: no duplicates, order unspecified.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/common/debug/debug_writer.h"

namespace updater::states::container_validator {

struct ModuleInfo {
  std::string name;
  std::string version;
  friend bool operator==(const ModuleInfo&, const ModuleInfo&) = default;
};

struct ContainerInfo {
  std::string name;
  std::string image_id;
  friend bool operator==(const ContainerInfo&, const ContainerInfo&) = default;
};

struct ModuleCheckSet {
  std::vector<ModuleInfo> missing;
  std::vector<ModuleInfo> alien;
  friend bool operator==(const ModuleCheckSet&, const ModuleCheckSet&) = default;
};

struct ContainerCheckSet {
  std::vector<ContainerInfo> missing;
  std::vector<ContainerInfo> alien;
  friend bool operator==(const ContainerCheckSet&, const ContainerCheckSet&) = default;
};

struct ContainerCheckReport {
  // The update's id; shown in the debug form, never sent.
  std::string manifest_hash;
  ContainerCheckSet docker_check;
  ModuleCheckSet module_json_check;
  friend bool operator==(const ContainerCheckReport&, const ContainerCheckReport&) = default;
};

void debugFmt(debug::DebugWriter& w, const ModuleInfo& info);
void debugFmt(debug::DebugWriter& w, const ContainerInfo& info);
void debugFmt(debug::DebugWriter& w, const ModuleCheckSet& set);
void debugFmt(debug::DebugWriter& w, const ContainerCheckSet& set);
void debugFmt(debug::DebugWriter& w, const ContainerCheckReport& report);

// What the consistency report sends: "docker_check" and "module_json_check",
// each {"missing": [...], "alien": [...]}.
nlohmann::ordered_json toJson(const ContainerCheckReport& report);

}  // namespace updater::states::container_validator
