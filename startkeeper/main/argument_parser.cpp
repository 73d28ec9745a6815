/*
 * Fills a startKeepConfig from the command line and prints the help and configuration texts.
 * Arguments are read in order and each is tested against the option prefixes, so a later
 * occurrence of an option overwrites an earlier one and an argument that matches no prefix is
 * skipped. "-Help", or a VIN topic made only of digits, ends parsing at once with false, and the
 * settings already read stay applied. The STRAMO_LOGLEVEL environment variable is read only after
 * the loop, so it wins over "--log-level=".
 */
#include "startkeeper/main/argument_parser.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "startkeeper/shared/sk_log.h"

namespace {

// Separator width shared by the help and configuration texts; the tests compare both texts
// exactly, so a change here changes their expectations.
const std::string kHyphens(87, '-');

// Flushes at once so that the text is on the terminal even when the program ends right after; the
// same text is also logged.
void tell(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  SK_LOG(info, "%s", text.c_str());
}

// Shows the default vcConfig with its first "AuthDisabled":"false" turned into "true"; when that
// exact text is absent the default is shown unchanged.
std::string helpConfigText() {
  std::string config = kx_corVane::startKeepConfig{}.vcConfig;
  const std::string off = R"("AuthDisabled":"false")";
  const auto at = config.find(off);
  if (at != std::string::npos) config.replace(at, off.size(), R"("AuthDisabled":"true")");
  return config;
}

}  // namespace

// Each default is read from a freshly built startKeepConfig, so changing a default in the config
// type changes this text too.
std::string ArgumentParser::helpText() {
  const std::string line = kHyphens + "\n";
  return "\n Necessary Config:\n" + line +
         "-VINTOPIC=\t\t\tVIN Topic to subscribe \t Default : jux/v1/vehicle/staticdata/vin\n" + line +
         "Options Configs : \n" + line +
         "-VCSTOPIC=\t\t\tVCS Topic to subscribe \t Default : vcsystem/v1/bootstrapping/vcsConnectionInfo\n"
         "-UPSTOPIC=\t\t\tUpdate Server Connection Info Topic to subscribe \t Default : "
         "vcsystem/v1/bootstrapping/updateServerConnectionInfo\n"
         "-VCCONFIG=\t\t\tJSON formatted CLSDk config \t Default : \"" +
         helpConfigText() +
         "\" \n"
         "--log-level=\t\t\t\t\t Log Level \t Default : Info\n"
         "-TID=\t\t\t\t TransactionId(KORU) \t Default : \"SomeId\"   \n"
         "-EHC_ADDRESS=\t\t\tEHC Address to connect \t Default : " +
         kx_corVane::startKeepConfig{}.ehcAddress + "\n" + line + "Example : -VINTOPIC=TOPIC1\n" + line;
}

void ArgumentParser::printHelp() { tell(helpText()); }

void ArgumentParser::printConfiguration(const kx_corVane::startKeepConfig& settings) {
  SK_LOG(info, "Configuration of Start Keeper:");
  SK_LOG(info, "%s", kHyphens.c_str());
  SK_LOG(info, "STKP_CFG: VIN Topic      : %s", settings.vinTopic.c_str());
  SK_LOG(info, "STKP_CFG: VCS Topic      : %s", settings.vcsTopic.c_str());
  SK_LOG(info, "STKP_CFG: UPS Topic      : %s", settings.upsTopic.c_str());
  SK_LOG(info, "STKP_CFG: CLSDK Config   : %s", settings.vcConfig.c_str());
  SK_LOG(info, "STKP_CFG: Log Level      : %s", settings.logLevel.c_str());
  SK_LOG(info, "STKP_CFG: Transaction ID : %s", settings.transactionId.c_str());
  SK_LOG(info, "STKP_CFG: EHC Address    : %s", settings.ehcAddress.c_str());
  SK_LOG(info, "%s", kHyphens.c_str());
}

// Only ASCII digits count, so "123" is true while "", "12a3", "-1" and " 1" are all false.
bool ArgumentParser::isNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ArgumentParser::parseOptions(kx_corVane::startKeepConfig& settings, int argc, char** argv) {
  std::vector<std::string> arguments;
  // A missing argv still prints the help but then goes on with an empty list and returns true,
  // with only the environment override applied.
  if (argc <= 0 || argv == nullptr) {
    printHelp();
  } else {
    // argv[0], the program name, is matched like any other argument; it is skipped unless it
    // begins with an option prefix.
    arguments.assign(argv, argv + argc);
  }
  // A plain case-sensitive prefix test: "-Helpme" matches "-Help" while "-help" matches nothing.
  const auto value = [](const std::string& argument, const std::string& name, std::string& out) {
    if (argument.compare(0, name.size(), name) != 0) return false;
    out = argument.substr(name.size());
    return true;
  };
  for (const std::string& argument : arguments) {
    std::string v;
    // Help is tested first on every argument; for "-VINTOPIC=a/b -Help -TID=late" the VIN topic is
    // set but the TID never is.
    if (value(argument, "-Help", v)) {
      printHelp();
      return false;
    }
    if (value(argument, "-VINTOPIC=", v)) {
      // An empty value passes, since isNumber("") is false, so "-VINTOPIC=" sets an empty topic.
      if (isNumber(v)) {
        tell("The Value entry for TOPIC(-T) is an integer instead of a string, check Help section below");
        printHelp();
        return false;
      }
      settings.vinTopic = v;
    } else if (value(argument, "-VCSTOPIC=", v)) {
      settings.vcsTopic = v;
    } else if (value(argument, "-UPSTOPIC=", v)) {
      settings.upsTopic = v;
    } else if (value(argument, "-VCCONFIG=", v)) {
      settings.vcConfig = v;
    } else if (value(argument, "--log-level=", v)) {
      settings.logLevel = v;
    } else if (value(argument, "-TID=", v)) {
      settings.transactionId = v;
    } else if (value(argument, "-EHC_ADDRESS=", v)) {
      // A digits-only address such as "8005" is dropped without a message and the earlier value
      // stays; an empty value is accepted.
      if (!isNumber(v)) settings.ehcAddress = v;
    }
  }
  // An empty variable is treated as unset, so "--log-level=" keeps its value.
  const char* level = std::getenv("STRAMO_LOGLEVEL");
  if (level != nullptr && level[0] != '\0') settings.logLevel = level;
  return true;
}
