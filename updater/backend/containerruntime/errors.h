#pragma once

#include <string>

#include "updater/common/debug/debug_writer.h"

namespace updater::containerruntime::errors {

// A failure of the container engine client: one text, shown as it stands.
struct Error {
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

// Error("...")
void debugFmt(debug::DebugWriter& w, const Error& error);

}  // namespace updater::containerruntime::errors
