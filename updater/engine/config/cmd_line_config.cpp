/*
 * Builds a CLI11 parser for -c (required), --insecure-mode (only "true" or "false") and
 * --log-level, plus help and version flags. It parses the arguments and returns either the filled
 * CmdLineConfig or the exit status.
 */
#include "updater/engine/config/cmd_line_config.h"

#include <ostream>

#include <CLI/CLI.hpp>

namespace updater::config {

std::variant<CmdLineConfig, int> parseCommandLine(const std::vector<std::string>& args, std::ostream& out,
                                                   std::ostream& err) {
  CLI::App app("", "Vantor");
  app.set_version_flag("-V,--version", "Vantor 3.5.9");
  app.failure_message(CLI::FailureMessage::help);

  CmdLineConfig config;
  std::string insecure;
  std::string logLevel;
  app.add_option("-c", config.config_file)->option_text("CONFIG_FILE")->required();
  auto* insecureOption = app.add_option("--insecure-mode", insecure)
                             ->option_text("INSECURE_MODE")
                             ->check(CLI::IsMember({"true", "false"}));
  auto* logOption = app.add_option("--log-level", logLevel,
                                   "Log level: one level (for example ERROR) or a filter of directives; "
                                   "STRAMO_LOGLEVEL takes precedence over this option")
                        ->option_text("LOG_LEVEL");

  // The vector form of CLI11's parse takes arguments in reverse order, without the program name.
  // For example, {"updater","-c","f"} becomes {"f","-c"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend() - (args.empty() ? 0 : 1));
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Help and version arrive as parse errors with the Success code.
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
      app.exit(e, out, err);
      return 0;
    }
    app.exit(e, out, err);
    return 2;
  }
  // Fields stay unset unless the option was given.
  if (insecureOption->count() > 0) config.insecure_mode = insecure == "true";
  if (logOption->count() > 0) config.log_level = logLevel;
  return config;
}

}  // namespace updater::config
