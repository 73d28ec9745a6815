#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace updater::installer {

// One module of deployd's module deployment, as the engine sees it.
struct ModuleDescriptor {
  std::string name;
  std::string version;
  std::string image;
  // A JSON text carried as a string, passed through unchanged.
  std::string create_options;
  std::uint32_t startup_order = 0;
  // The document's "type" is exactly "docker".
  bool is_docker = false;
  friend bool operator==(const ModuleDescriptor&, const ModuleDescriptor&) = default;
};

// In no defined order.
using ModuleDescriptors = std::vector<ModuleDescriptor>;

}  // namespace updater::installer
