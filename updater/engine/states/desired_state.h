#pragma once

#include <optional>
#include <string>
#include <vector>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/module.h"

namespace updater::states {

// The modules that the backend prescribes: the result of a successful
// update-list request.
struct DesiredState {
  std::vector<Module> modules;
  // Empty when the backend sent no usable update id.
  std::string update_id;
  std::optional<std::string> e_tag;

  friend bool operator==(const DesiredState&, const DesiredState&) = default;
};

void debugFmt(debug::DebugWriter& w, const DesiredState& state);

}  // namespace updater::states
