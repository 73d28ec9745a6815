// The name and the version of a module become path components (the module's
// download directory, its volume in the deployment) and names in deployd's
// deployment, so each must stand for exactly one directory entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace updater::module_name {

// Not empty, not "." or "..", and without "/" or NUL.
bool is_single_path_component(std::string_view text) noexcept;

// Nothing when both are single path components; else the reason the module
// is refused, naming the first part that is not.
std::optional<std::string> refusal(std::string_view name, std::string_view version);

}  // namespace updater::module_name
