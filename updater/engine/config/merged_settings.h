#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "updater/common/error/error.h"
#include "updater/engine/config/cmd_line_config.h"
#include "updater/engine/settings/settings.h"

namespace updater::config {

// The text of the log filter when neither the environment nor the command
// line names one: info everywhere, errors only from the HTTP library.
inline constexpr std::string_view kDefaultLogSpec = "info,curl=error";

// The log filter text: STRAMO_LOGLEVEL (set, even empty, and valid UTF-8),
// else --log-level, else the default; level words become their filter text.
std::string chooseLogLevel(const std::optional<std::string>& environment, const std::optional<std::string>& option);

// Reads the settings file named on the command line and merges the command
// line and the environment value into it. Errors: "Could not load
// configuration file <path>" or "Error parsing config file", with the cause.
Result<settings::Settings> mergeSettings(const CmdLineConfig& commandLine,
                                         const std::optional<std::string>& environmentLogLevel);

// The process's merged settings; command-line errors, help and version end
// the process (status 2, 0 and 0).
Result<settings::Settings> get_merged_settings(int argc, const char* const* argv);

}  // namespace updater::config
