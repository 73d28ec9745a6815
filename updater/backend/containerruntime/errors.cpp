/*
 * Writes an Error for debug output as a one-field tuple named Error.
 */
#include "updater/backend/containerruntime/errors.h"

namespace updater::containerruntime::errors {

void debugFmt(debug::DebugWriter& w, const Error& error) { debug::DebugTuple(w, "Error").field(error.text).finish(); }

}  // namespace updater::containerruntime::errors
