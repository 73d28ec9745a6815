#include "updater/common/module_name/module_name.h"

#include "updater/common/debug/debug_writer.h"

namespace updater::module_name {

bool is_single_path_component(std::string_view text) noexcept {
  return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
         text.find('\0') == std::string_view::npos;
}

std::optional<std::string> refusal(std::string_view name, std::string_view version) {
  for (const auto& [part, text] : {std::pair{"name", name}, {"version", version}}) {
    if (!is_single_path_component(text)) {
      return std::string("module ") + part + " " + debug::debugString(std::string(text)) +
             " is not a single path component";
    }
  }
  return std::nullopt;
}

}  // namespace updater::module_name
