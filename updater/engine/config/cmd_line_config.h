#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace updater::config {

// The updater's command line.
struct CmdLineConfig {
  std::string config_file;
  std::optional<bool> insecure_mode;
  std::optional<std::string> log_level;
};

// Parses the arguments (program name first). Help and version are written to
// `out` and give exit status 0; a usage error is written with the usage to
// `err` and gives exit status 2. No environment variable is read.
std::variant<CmdLineConfig, int> parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                                   std::ostream& err);

}  // namespace updater::config
