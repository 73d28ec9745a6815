// startkeeper's command line: options matched as prefixes, in table order.
#pragma once

#include <string>

#include "startkeeper/shared/start_keep_config.h"

class ArgumentParser {
 public:
  // False when the program is to stop (help asked for, or a VIN topic of
  // digits only). STRAMO_LOGLEVEL, when set and not empty, wins over
  // "--log-level=".
  static bool parseOptions(kx_corVane::startKeepConfig& settings, int argc, char** argv);
  // Before the logger exists these reach the terminal through the standard
  // output; they are logged as well.
  static void printHelp();
  static void printConfiguration(const kx_corVane::startKeepConfig& settings);
  static bool isNumber(const std::string& text);

  static std::string helpText();
};
