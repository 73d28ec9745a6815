#pragma once

#include "updater/common/debug/debug_writer.h"
#include "updater/common/error/error.h"

namespace updater {

// An error in debug form: its whole chain, quoted.
void debugFmt(debug::DebugWriter& w, const Error& error);

}  // namespace updater
