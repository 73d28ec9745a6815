#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/download_ref.h"
#include "updater/engine/states/module_parameters.h"

namespace updater::states {

// One module (container) that the backend prescribes. Equality and hash cover
// every field.
struct Module {
  std::string name;
  std::string version;
  std::string image_id;
  std::optional<ModuleParameters> parameters;
  std::uint32_t startup_order = 1;
  DownloadRef download_ref;
  std::string import_image_ref;

  friend bool operator==(const Module&, const Module&) = default;
};

// The image name under which a module's image is imported:
// registry "/" repository ":" version, with every "+" of the version replaced
// by "-RP-" (a tag cannot hold "+").
std::string importImageRef(std::string_view registry, std::string_view repository, std::string_view version);

void debugFmt(debug::DebugWriter& w, const Module& module);
std::size_t hashValue(const Module& module) noexcept;

}  // namespace updater::states

template <>
struct std::hash<updater::states::Module> {
  std::size_t operator()(const updater::states::Module& m) const noexcept { return updater::states::hashValue(m); }
};
