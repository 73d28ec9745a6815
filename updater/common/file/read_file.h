// Reading a whole file whose path the updater was given. Every failure,
// also a path that names a directory, comes back as an error value whose
// message is the system's text for it.
#pragma once

#include <string>

#include "updater/common/error/error.h"

namespace updater::file {

Result<std::string> read_file(const std::string& path);

}  // namespace updater::file
