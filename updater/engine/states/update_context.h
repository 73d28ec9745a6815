#pragma once

#include <cstdint>
#include <optional>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/update.h"

namespace updater::states::context {

// What every state receives and returns. The two flags belong to
// reconciliation; every other state passes them on unchanged.
struct UpdateContext {
  std::optional<Update> update;
  std::uint8_t first_flag = 0;
  std::uint8_t second_flag = 0;

  friend bool operator==(const UpdateContext&, const UpdateContext&) = default;
};

void debugFmt(debug::DebugWriter& w, const UpdateContext& context);

}  // namespace updater::states::context
