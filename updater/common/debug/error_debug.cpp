/*
 * An error's debug form is its whole chain as one quoted text.
 */
#include "updater/common/debug/error_debug.h"

namespace updater {

void debugFmt(debug::DebugWriter& w, const Error& error) { debug::debugFmt(w, error.chain()); }

}  // namespace updater
