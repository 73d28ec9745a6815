/*
 * Value type for a module's container parameters, compared field by field, with the debug and hash
 * functions that the matching source implements over the same fields.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/port_mapping.h"

namespace updater::states {

// Container parameters of a module as the update list's installer entry gives them.
struct ModuleParameters {
  // Ordered name/value pairs. Order and duplicate names both count for equality and for the hash.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::uint32_t> cpu_shares;
  std::optional<std::uint64_t> memory_limit;
  std::vector<PortMapping> port_bindings;
  // An absent list is distinct from an empty one, both for equality and for the hash.
  std::optional<std::vector<std::string>> security_options;

  friend bool operator==(const ModuleParameters&, const ModuleParameters&) = default;
};

void debugFmt(debug::DebugWriter& w, const ModuleParameters& parameters);
std::size_t hashValue(const ModuleParameters& parameters) noexcept;

}  // namespace updater::states
