/*
 * Applies the chosen log-level word to the logger and writes one RG_CFG line that names its
 * source.
 */
#include "routinegate/main/log_level.h"

#include <string_view>

namespace routinegate {

namespace {

constexpr std::string_view kOption = "--log-level=";
constexpr const char* kVariable = "STRAMO_LOGLEVEL";

}  // namespace

void chooseLogLevel(logging::ComponentLogger& log, std::optional<std::string> environmentWord,
                    const std::vector<std::string>& arguments) {
  std::optional<std::string> parameterWord;
  for (const std::string& argument : arguments) {
    // rfind at position 0 matches only at the start, so "-log-level=debug" or a bare "--log-level"
    // never counts; each match overwrites, so the last one wins.
    if (argument.rfind(kOption, 0) == 0) {
      parameterWord = argument.substr(kOption.size());
    }
  }
  if (environmentWord) {
    log.setLogLevel(*environmentWord);
    log->info("RG_CFG: {} : {} (From EnvVar)", kVariable, *environmentWord);
  } else if (parameterWord) {
    log.setLogLevel(*parameterWord);
    log->info("RG_CFG: {} : {} (From Parameter)", kVariable, *parameterWord);
  } else {
    log->debug("No log-level threshold set, using default");
    log->info("RG_CFG: {} : info (Default)", kVariable);
  }
}

}  // namespace routinegate
