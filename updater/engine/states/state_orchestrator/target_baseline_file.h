// The baseline file: the module versions the vehicle was built with, one
// JSON object of texts. Its hash names the baseline to the update backend.
#pragma once

#include <map>
#include <string>

#include "updater/common/error/error.h"
#include "updater/engine/states/current_modules/target_baseline.h"

namespace updater::states::current_modules {

// "[name:value]" for each entry, by name (then value), concatenated.
std::string normalized_baseline(const std::map<std::string, std::string>& entries);

// SHA-256 of the normalized text, as 64 lower-case hex digits.
std::string baseline_hash(const std::map<std::string, std::string>& entries);

// Reads and hashes the file: "Could not read baseline file" or
// "Could not read json of baseline file" around the cause.
Result<TargetBaseline> read_target_baseline(const std::string& path);

}  // namespace updater::states::current_modules
