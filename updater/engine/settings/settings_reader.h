#pragma once

#include <string_view>

#include "updater/common/error/error.h"
#include "updater/engine/settings/settings.h"

namespace updater::settings {

// Reads the settings file's text. Every table and key is converted to its
// record's type; keys that no record names are skipped; a missing required
// table or key, a value of another type, an integer out of range or a URL
// that does not parse refuses the whole file. `insecure_mode` stays false and
// `log_level` empty: the command line fills them.
Result<Settings> readSettings(std::string_view text);

}  // namespace updater::settings
